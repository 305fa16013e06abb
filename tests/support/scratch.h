#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vorna::test {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the value goes out of scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The directory, or a path below it, in the tool's form ("\" separators).
  std::string path(std::string_view relative = {}) const;

  // The same as a native file-system path.
  std::filesystem::path native(std::string_view relative = {}) const;

  // Writes `content` to the file `relative`, making parent directories.
  void WriteFile(std::string_view relative, std::string_view content) const;

  // The whole content of the file `relative`.
  std::string ReadFile(std::string_view relative) const;

  // Every regular file below the directory `relative`, by its path below it
  // ("/" separators, UTF-8), with its content.
  std::map<std::string, std::string> Files(std::string_view relative = {}) const;

 private:
  std::filesystem::path root_;
};

// Runs a test inside `directory` and returns to where it was afterwards.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string& directory);
  ~WorkingDirectory();
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// The tool's form of a native path: every "/" becomes "\".
std::string ToolPath(const std::filesystem::path& native);

// The names in `directory` (UTF-8), sorted.
std::vector<std::string> NamesIn(const std::filesystem::path& directory);

}  // namespace vorna::test
