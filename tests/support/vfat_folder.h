#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "support/scratch.h"

namespace vorna::test {

// A folder on a FAT file system, which has no unnamed files: an image in a
// scratch directory, made by mkfs.vfat and mounted through FUSE by
// fusefat, both run here. It is unmounted and removed with the value.
// Mounting needs /dev/fuse and the right to use it; where it fails,
// mounted() is false and why_not() says why.
class VfatFolder {
 public:
  VfatFolder();
  ~VfatFolder();
  VfatFolder(const VfatFolder&) = delete;
  VfatFolder& operator=(const VfatFolder&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_not_; }

  // The folder, or a path below it, natively and in the tool's form.
  std::filesystem::path native(std::string_view relative = {}) const;
  std::string path(std::string_view relative = {}) const;

 private:
  ScratchDir scratch_;  // holds the image and the mount point
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace vorna::test
