// The wrapped calls of the POSIX side (see call_log.h). A file with a
// temporary name is known by that name too, from its creation to its
// rename; an unnamed one is linked into place through /proc/self/fd/N.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "res/pack/extract/call_log.h"

extern "C" {
ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_syncfs(int fd);
int __real_linkat(int from_directory, const char* from, int to_directory, const char* to,
                  int flags);
int __real_renameat(int from_directory, const char* from, int to_directory, const char* to);
int __real_openat(int directory, const char* path, int flags, ...);
int __real_openat64(int directory, const char* path, int flags, ...);
int __real_close(int fd);
}

namespace {

namespace logged = vorna::test::logged;

// What only the POSIX side needs to tell files apart.
struct Descriptors {
  std::mutex mutex;
  std::set<int> directories;         // open directories
  std::map<std::string, int> named;  // files by the name they were made with
};

Descriptors& Open() {
  static Descriptors descriptors;
  return descriptors;
}

// The descriptor of "/proc/self/fd/N", through which an unnamed file is
// linked into place; -1 for any other path.
int DescriptorIn(const char* path) {
  const std::string text = path;
  const std::string prefix = "/proc/self/fd/";
  if (!text.starts_with(prefix)) return -1;
  return std::atoi(text.c_str() + prefix.size());
}

// The mode argument of an open, present only when the flags call for it.
mode_t ModeOf(int flags, va_list arguments) {
  const bool needed = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needed ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Keeps what an open of `path` that gave `fd` makes known.
int Opened(int fd, const char* path, int flags) {
  if (fd < 0 || (flags & O_TMPFILE) == O_TMPFILE) return fd;  // unnamed, linked in later
  const std::lock_guard lock(Open().mutex);
  if ((flags & O_DIRECTORY) != 0) {
    Open().directories.insert(fd);
  } else if ((flags & O_CREAT) != 0) {
    Open().named[path] = fd;
  }
  return fd;
}

}  // namespace

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  const ssize_t written = __real_write(fd, data, size);
  if (written > 0) logged::Written(fd);
  return written;
}

int __wrap_fsync(int fd) {
  const int result = __real_fsync(fd);
  if (result == 0) {
    logged::Flushed(fd);
    const std::lock_guard lock(Open().mutex);
    if (Open().directories.contains(fd)) logged::NamesFlushed();
  }
  return result;
}

int __wrap_fdatasync(int fd) {
  const int result = __real_fdatasync(fd);
  if (result == 0) logged::Flushed(fd);
  return result;
}

int __wrap_syncfs(int fd) {
  const int result = __real_syncfs(fd);
  if (result == 0) {
    logged::FlushedAll();
    logged::NamesFlushed();
  }
  return result;
}

int __wrap_linkat(int from_directory, const char* from, int to_directory, const char* to,
                  int flags) {
  const int result = __real_linkat(from_directory, from, to_directory, to, flags);
  const int fd = DescriptorIn(from);
  if (result == 0 && fd >= 0) {
    logged::Named(fd);
    const std::lock_guard lock(Open().mutex);
    Open().named[to] = fd;  // a temporary name, should a rename follow
  }
  return result;
}

int __wrap_renameat(int from_directory, const char* from, int to_directory, const char* to) {
  const int result = __real_renameat(from_directory, from, to_directory, to);
  const std::lock_guard lock(Open().mutex);
  const auto file = Open().named.find(from);
  if (result == 0 && file != Open().named.end()) {
    logged::Named(file->second);
    Open().named.erase(file);
  }
  return result;
}

int __wrap_openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Opened(__real_openat(directory, path, flags, mode), path, flags);
}

// What openat is called as in a build with 64-bit offsets on a 32-bit system.
int __wrap_openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  return Opened(__real_openat64(directory, path, flags, mode), path, flags);
}

int __wrap_close(int fd) {
  logged::Closed(fd);
  {
    const std::lock_guard lock(Open().mutex);
    Open().directories.erase(fd);
    std::erase_if(Open().named, [fd](const auto& file) { return file.second == fd; });
  }
  return __real_close(fd);
}

}  // extern "C"
