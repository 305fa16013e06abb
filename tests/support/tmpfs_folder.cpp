#include "support/tmpfs_folder.h"

#include <sys/mount.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

std::uintmax_t FreeBytes(const fs::path& directory) {
  struct statvfs status {};
  if (::statvfs(directory.c_str(), &status) != 0) return 0;
  return static_cast<std::uintmax_t>(status.f_bavail) * status.f_frsize;
}

}  // namespace

TmpfsFolder::TmpfsFolder(std::uintmax_t size) : mount_point_(scratch_.native("mount")) {
  fs::create_directory(mount_point_);
  const std::string options = "size=" + std::to_string(size);
  if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
    why_not_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

TmpfsFolder::~TmpfsFolder() {
  if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
}

fs::path TmpfsFolder::native(std::string_view relative) const {
  return relative.empty() ? mount_point_ : scratch_.native("mount\\" + std::string(relative));
}

std::string TmpfsFolder::path(std::string_view relative) const {
  return ToolPath(native(relative));
}

bool LeaveFree(const fs::path& directory, std::string_view filler, std::uintmax_t left) {
  const std::uintmax_t free = FreeBytes(directory);
  if (free < left) return false;
  std::ofstream out(directory / fs::path(filler), std::ios::binary);
  const std::vector<char> chunk(64 * 1024, 'f');
  for (std::uintmax_t rest = free - left; rest > 0;) {
    const std::uintmax_t piece = std::min<std::uintmax_t>(rest, chunk.size());
    out.write(chunk.data(), static_cast<std::streamsize>(piece));
    rest -= piece;
  }
  out.close();
  return static_cast<bool>(out);
}

}  // namespace vorna::test
