// The helpers the POSIX side of the OS layer shares: errno texts, native
// paths, file status and retried opens.

#include "core/platform/posix/support.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/platform/os.h"
#include "core/platform/path.h"

namespace vorna::core::os {
namespace {

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

// The S_IS macros compare the whole type field of the mode, so at most one matches and the order
// of the tests is free.
FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  // True only for a status taken with lstat, since stat has already followed the link.
  if (S_ISLNK(mode)) return FileType::symlink;
  if (S_ISFIFO(mode)) return FileType::named_pipe;
  if (S_ISSOCK(mode)) return FileType::socket;
  if (S_ISBLK(mode)) return FileType::device;
  if (S_ISCHR(mode)) return FileType::char_device;
  return FileType::irregular;
}

}  // namespace

Error ErrnoError(std::string_view operation, std::string_view path, int code) {
  return Error::Os(operation, path, ErrnoText(code));
}

Error ToNative(std::string_view operation, std::string_view path, std::string& native) {
  if (path.find('\0') != std::string_view::npos) {
    return Error::Os(operation, path, "path holds a NUL byte");
  }
  native = SystemPath(path);
  return {};
}

std::string FromNative(std::string_view native) {
  std::string path(native);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// An inode number is unique only within its device, so both are needed. Hard links to one file get
// equal ids.
FileId IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo InfoOf(const struct stat& st, std::string_view path) {
  FileInfo info;
  // A status holds no name, so a followed link keeps its own name beside its target's size and
  // type.
  info.name = path::Base(path);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.type = TypeOf(st.st_mode);
  info.id = IdOf(st);
  return info;
}

int OpenRetrying(const std::string& native, int flags, mode_t mode, int directory) {
  int fd;
  do {
    // A signal can interrupt a blocking open, such as one on a FIFO; other failures return -1 with
    // errno set for the caller.
    fd = ::openat(directory, native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace vorna::core::os