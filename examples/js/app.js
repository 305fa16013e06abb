// Fills the page with a greeting once the document is ready.
document.addEventListener("DOMContentLoaded", () => {
  const content = document.getElementById("content");
  const hour = new Date().getHours();
  content.textContent = hour < 12 ? "Good morning." : "Good afternoon.";
});
