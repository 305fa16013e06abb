// The status of files named by path: type, size, time, identity and link
// count, with or without following links.

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {
namespace {

Result<FileInfo> StatWith(std::string_view operation, std::string_view path, bool follow) {
  std::string native;
  if (Error e = ToNative(operation, path, native)) return {{}, std::move(e)};
  struct stat st {};
  const int rc = follow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  if (rc != 0) return {{}, ErrnoError(operation, path, errno)};
  return {InfoOf(st, path), {}};
}

// The status of the file `path` leads to, links followed, as the system
// gives it.
Error StatFollowing(std::string_view path, struct stat& st) {
  std::string native;
  if (Error e = ToNative("stat", path, native)) return e;
  if (::stat(native.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
  return {};
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) { return StatWith("stat", path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatWith("lstat", path, false); }

Result<FileId> Identity(std::string_view path) {
  struct stat st {};
  if (Error e = StatFollowing(path, st)) return {{}, std::move(e)};
  return {IdOf(st), {}};
}

Result<std::optional<FileInfo>> StatIfExists(std::string_view path) {
  std::string native;
  if (Error e = ToNative("stat", path, native)) return {{}, std::move(e)};
  struct stat st {};
  if (::stat(native.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {{}, ErrnoError("stat", path, errno)};
  }
  return {InfoOf(st, path), {}};
}

Result<std::uint64_t> LinkCount(std::string_view path) {
  struct stat st {};
  if (Error e = StatFollowing(path, st)) return {{}, std::move(e)};
  return {static_cast<std::uint64_t>(st.st_nlink), {}};
}

}  // namespace vorna::core::os