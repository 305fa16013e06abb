// The wrapped calls of the POSIX side (see call_log.h). A file is known by
// its descriptor from its opening to its closing; one with a temporary
// name also by that name, which a rename gives up.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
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

namespace vorna::test {
namespace {

struct Log {
  std::mutex mutex;
  bool on = false;
  std::set<int> dirty;                // written since their last flush
  std::set<int> directories;          // open directories
  std::map<std::string, int> named;   // descriptors by the name they were opened with
  CallCounts counts;

  void Name(int fd) {
    ++counts.named;
    if (dirty.contains(fd)) ++counts.named_unflushed;
    counts.names_flushed_after = false;
  }
};

Log& Calls() {
  static Log log;
  return log;
}

// The descriptor of "/proc/self/fd/N", through which an unnamed file is
// linked into place; -1 for any other path.
int DescriptorIn(const char* path) {
  const std::string text = path;
  const std::string prefix = "/proc/self/fd/";
  if (!text.starts_with(prefix)) return -1;
  return std::atoi(text.c_str() + prefix.size());
}

}  // namespace

void StartCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = true;
  log.counts = {};
}

CallCounts StopCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = false;
  return log.counts;
}

}  // namespace vorna::test

using vorna::test::Calls;

extern "C" {

ssize_t __wrap_write(int fd, const void* data, size_t size) {
  const ssize_t written = __real_write(fd, data, size);
  if (written > 0) {
    const std::lock_guard lock(Calls().mutex);
    Calls().dirty.insert(fd);
  }
  return written;
}

int __wrap_fsync(int fd) {
  const int result = __real_fsync(fd);
  const std::lock_guard lock(Calls().mutex);
  if (result == 0) {
    Calls().dirty.erase(fd);
    if (Calls().on) ++Calls().counts.file_flushes;
    if (Calls().directories.contains(fd)) Calls().counts.names_flushed_after = true;
  }
  return result;
}

int __wrap_fdatasync(int fd) {
  const int result = __real_fdatasync(fd);
  const std::lock_guard lock(Calls().mutex);
  if (result == 0) {
    Calls().dirty.erase(fd);
    if (Calls().on) ++Calls().counts.file_flushes;
  }
  return result;
}

int __wrap_syncfs(int fd) {
  const int result = __real_syncfs(fd);
  const std::lock_guard lock(Calls().mutex);
  if (result == 0) {
    Calls().dirty.clear();
    if (Calls().on) ++Calls().counts.file_system_flushes;
    Calls().counts.names_flushed_after = true;
  }
  return result;
}

int __wrap_linkat(int from_directory, const char* from, int to_directory, const char* to,
                  int flags) {
  const int fd = vorna::test::DescriptorIn(from);
  // Taken before the call: once linked, another thread may write the
  // file again only after this one named it, which it never does.
  const std::lock_guard lock(Calls().mutex);
  const int result = __real_linkat(from_directory, from, to_directory, to, flags);
  if (result == 0 && fd >= 0) {
    Calls().named[to] = fd;  // a temporary name, should it be renamed next
    if (Calls().on) Calls().Name(fd);
  }
  return result;
}

int __wrap_renameat(int from_directory, const char* from, int to_directory, const char* to) {
  const std::lock_guard lock(Calls().mutex);
  const int result = __real_renameat(from_directory, from, to_directory, to);
  const auto file = Calls().named.find(from);
  if (result == 0 && file != Calls().named.end()) {
    if (Calls().on) Calls().Name(file->second);
    Calls().named.erase(file);
  }
  return result;
}

// The mode argument of an open, present only when the flags call for it.
static mode_t ModeOf(int flags, va_list arguments) {
  const bool needed = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  return needed ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

// Keeps what an open of `path` that gave `fd` makes known.
static int Opened(int fd, const char* path, int flags) {
  if (fd < 0) return fd;
  const std::lock_guard lock(Calls().mutex);
  if ((flags & O_TMPFILE) == O_TMPFILE) return fd;  // unnamed, linked in later
  if ((flags & O_DIRECTORY) != 0) {
    Calls().directories.insert(fd);
  } else if ((flags & O_CREAT) != 0) {
    Calls().named[path] = fd;
  }
  return fd;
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
  {
    const std::lock_guard lock(Calls().mutex);
    Calls().dirty.erase(fd);
    Calls().directories.erase(fd);
    for (auto it = Calls().named.begin(); it != Calls().named.end();) {
      it = it->second == fd ? Calls().named.erase(it) : std::next(it);
    }
  }
  return __real_close(fd);
}

}  // extern "C"
