#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch.h"

namespace vorna::test {

// A folder on a tmpfs of `size` bytes of its own, mounted in a scratch
// directory: a small file system with unnamed files. Mounting needs the
// right to mount (root, or CAP_SYS_ADMIN); where it fails, mounted() is
// false and why_not() says why. It is unmounted and removed with the value.
class TmpfsFolder {
 public:
  explicit TmpfsFolder(std::uintmax_t size);
  ~TmpfsFolder();
  TmpfsFolder(const TmpfsFolder&) = delete;
  TmpfsFolder& operator=(const TmpfsFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // The folder, or a path below it, natively and in the tool's form.
  std::filesystem::path native(std::string_view relative = {}) const;
  std::string path(std::string_view relative = {}) const;

 private:
  ScratchDir scratch_;  // holds the mount point
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

// Fills the file system that holds `directory` with a file there named
// `filler`, until about `left` bytes are free for others. False when there
// was less than that to begin with, or writing the filler failed.
bool LeaveFree(const std::filesystem::path& directory, std::string_view filler,
               std::uintmax_t left);

}  // namespace vorna::test
