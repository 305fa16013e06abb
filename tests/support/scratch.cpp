#include "support/scratch.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#include "core/platform/os.h"

namespace vorna::test {

namespace fs = std::filesystem;

std::string ToolPath(const fs::path& native) {
  const std::u8string utf8 = native.generic_u8string();
  std::string text(utf8.begin(), utf8.end());
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::u8string name = entry.path().filename().u8string();
    names.emplace_back(name.begin(), name.end());
  }
  // Directory iteration has no fixed order, so sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

ScratchDir::ScratchDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device seed;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() /
                               ("vorna-test-" + std::to_string(seed()) + "-" +
                                std::to_string(counter++));
    // False means the name is already taken, so the next attempt draws a new number and counter
    // value.
    if (fs::create_directory(candidate)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a scratch directory");
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // Directories made read-only by a test must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Runs before the iterator steps on, so a directory is opened up before the walk descends into
    // it.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(root_, ignored);
}

fs::path ScratchDir::native(std::string_view relative) const {
  std::string rel(relative);
  // Leading slashes must go, since joining an absolute path would replace the root: "\a\b" becomes
  // a/b below root_.
  std::replace(rel.begin(), rel.end(), '\\', '/');
  while (!rel.empty() && rel.front() == '/') rel.erase(rel.begin());
  return rel.empty() ? root_ : root_ / fs::path(std::u8string(rel.begin(), rel.end()));
}

std::string ScratchDir::path(std::string_view relative) const { return ToolPath(native(relative)); }

void ScratchDir::WriteFile(std::string_view relative, std::string_view content) const {
  const fs::path target = native(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + ToolPath(target));
}

std::string ScratchDir::ReadFile(std::string_view relative) const {
  std::ifstream in(native(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + ToolPath(native(relative)));
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::map<std::string, std::string> ScratchDir::Files(std::string_view relative) const {
  const fs::path root = native(relative);
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // Keys are relative to the directory asked for and use '/', such as "sub/x.txt", unlike the
    // backslashes of path().
    const std::u8string name = fs::relative(entry.path(), root).generic_u8string();
    files[std::string(name.begin(), name.end())] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

WorkingDirectory::WorkingDirectory(const std::string& directory)
    : previous_(core::os::CurrentDirectory().value) {
  // A throw here skips the destructor, which is fine as the directory has not changed.
  if (core::Error e = core::os::ChangeDirectory(directory)) throw std::runtime_error(e.message());
}

WorkingDirectory::~WorkingDirectory() { static_cast<void>(core::os::ChangeDirectory(previous_)); }

}  // namespace vorna::test
