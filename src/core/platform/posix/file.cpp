// Open files: opening, reading, writing, seeking, status, flushing and
// closing through a descriptor.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {

// Close leaves -1 here, so a closed file reads as not open.
bool File::is_open() const { return handle_ >= 0; }

Result<File> File::OpenRead(std::string_view path) {
  return Open(path, open_flag::read_only, 0);
}

Result<OpenedFile> File::OpenRegular(std::string_view path) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer.
  // O_NOCTTY: a terminal never becomes the process's controlling one.
  const int fd = OpenRetrying(native, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return {{}, ErrnoError("open", path, errno)};
  File file(fd, std::string(path));
  auto [info, error] = file.Stat();
  if (error) return {{}, std::move(error)};
  if (!info.is_regular()) return {{}, Error::Os("open", path, "not a regular file")};
  // Reads of the file then wait for data as those of any file do.
  const int status_flags = ::fcntl(fd, F_GETFL);
  if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags & ~O_NONBLOCK) != 0) {
    return {{}, ErrnoError("open", path, errno)};
  }
  return {{std::move(file), std::move(info)}, {}};
}

// The file keeps `path` as the caller wrote it, not the native form, for use in later error
// messages. `permissions` matters only when the call creates the file, and the process's umask
// still applies.
Result<File> File::Open(std::string_view path, int flags, unsigned permissions) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  int native_flags = O_CLOEXEC;
  // The access mode is a value in the low two bits, not a set of flags; anything but the two
  // writing modes opens for reading.
  switch (flags & 0x3) {
    case open_flag::write_only: native_flags |= O_WRONLY; break;
    case open_flag::read_write: native_flags |= O_RDWR; break;
    default: native_flags |= O_RDONLY; break;
  }
  if (flags & open_flag::create) native_flags |= O_CREAT;
  if (flags & open_flag::exclusive) native_flags |= O_EXCL;
  if (flags & open_flag::truncate) native_flags |= O_TRUNC;
  if (flags & open_flag::append) native_flags |= O_APPEND;
  const int fd = OpenRetrying(native, native_flags, static_cast<mode_t>(permissions));
  if (fd < 0) return {{}, ErrnoError("open", path, errno)};
  return {File(fd, std::string(path)), {}};
}

// One successful read ends the call, so fewer bytes than asked for is normal. An empty buffer
// returns early because a zero count would otherwise be reported as the end of the file.
IoResult File::Read(MutableByteView buffer) {
  if (buffer.empty()) return {};
  for (;;) {
    const ssize_t n = ::read(Descriptor(handle_), buffer.data(), buffer.size());
    if (n > 0) return {static_cast<std::size_t>(n), {}};
    if (n == 0) return {0, Error::Eof()};
    if (errno != EINTR) return {0, ErrnoError("read", path_, errno)};
  }
}

// Goes on after short writes until all of `data` is out. On failure the count tells how much was
// written before it.
IoResult File::Write(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(Descriptor(handle_), data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, ErrnoError("write", path_, errno)};
    }
    done += static_cast<std::size_t>(n);
  }
  return {done, {}};
}

// Fills the whole buffer unless the file ends or a read fails, and leaves the position used by
// Read and Seek alone. Unlike Read it can return bytes together with Eof: 8 bytes asked at offset
// 6 of a 10-byte file give 4 and Eof.
IoResult File::ReadAt(MutableByteView buffer, std::int64_t offset) {
  if (offset < 0) return {0, Error::Os("read", path_, "negative offset")};
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t n = ::pread(Descriptor(handle_), buffer.data() + done, buffer.size() - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return {done, Error::Eof()};
    } else if (errno != EINTR) {
      return {done, ErrnoError("read", path_, errno)};
    }
  }
  return {done, {}};
}

// The result is the new position counted from the start of the file, whatever `whence` was.
Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
  const int native_whence = whence == Whence::begin     ? SEEK_SET
                            : whence == Whence::current ? SEEK_CUR
                                                        : SEEK_END;
  const off_t at = ::lseek(Descriptor(handle_), static_cast<off_t>(offset), native_whence);
  if (at < 0) return {0, ErrnoError("seek", path_, errno)};
  return {static_cast<std::int64_t>(at), {}};
}

// Asks the descriptor, not the path, so the answer is about the opened file even if its name has
// since been moved or removed.
Result<FileInfo> File::Stat() const {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return {{}, ErrnoError("stat", path_, errno)};
  return {InfoOf(st, path_), {}};
}

Result<FileId> File::Identity() const {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return {{}, ErrnoError("stat", path_, errno)};
  return {IdOf(st), {}};
}

// PendingFile::Install relies on this error: when flushing fails, the file never gets its final
// name.
Error File::Sync() {
  if (::fsync(Descriptor(handle_)) != 0) return ErrnoError("sync", path_, errno);
  return {};
}

// Only starts writing dirty pages in the range and drops the result, as it is a hint. It makes
// nothing durable; that takes Sync. A `length` of 0 reaches to the end of the file.
void File::StartWriteback(std::int64_t offset, std::int64_t length) {
  static_cast<void>(::sync_file_range(Descriptor(handle_), static_cast<off_t>(offset),
                                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

// Closing again is harmless and gives no error, which PendingFile::Discard needs, as it also runs
// after Install has closed the file.
Error File::Close() {
  if (handle_ < 0) return {};
  const int fd = Descriptor(std::exchange(handle_, -1));
  // The descriptor is released even when close reports an error, so it is
  // never closed twice.
  if (::close(fd) != 0 && errno != EINTR) return ErrnoError("close", path_, errno);
  return {};
}

}  // namespace vorna::core::os