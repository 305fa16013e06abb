#include "core/process/startup.h"

#include "core/platform/os.h"
#include "core/platform/path.h"

namespace vorna::core {
namespace {

std::string& StartDirStorage() {
  static std::string value;
  return value;
}

std::string& ExeDirStorage() {
  static std::string value;
  return value;
}

}  // namespace

const std::string& start_dir() { return StartDirStorage(); }
const std::string& exe_dir() { return ExeDirStorage(); }

std::string ExecutableDirectory(std::string_view exe_path) {
  const std::size_t last = exe_path.rfind('/');
  if (last == std::string_view::npos) return ".";
  return path::CleanSlashed(exe_path.substr(0, last + 1));
}

bool IsTemporaryLocation(std::string_view dir) {
  return dir.starts_with("/temp/") || dir.starts_with("/tmp/") || dir.starts_with("/private/");
}

void RunStartup() {
  // Threads are scheduled on every processor without being asked, so there
  // is no processor count to request.
  auto [cwd, cwd_error] = os::CurrentDirectory();
  if (!cwd_error) StartDirStorage() = std::move(cwd);
  if (auto [exe, error] = os::ExecutablePath(); !error) ExeDirStorage() = ExecutableDirectory(exe);
  // Without a recorded start-up directory there would be no way back to
  // where the user's relative paths lead (one since removed, say): stay.
  if (cwd_error || IsTemporaryLocation(exe_dir())) return;
  // A failure (an empty exe_dir among them) leaves the directory as it was.
  (void)os::ChangeDirectory(exe_dir());
}

}  // namespace vorna::core