// Directories named by path: listing, making, the working directory, and
// removing files from them.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {

bool SameFileName(std::string_view a, std::string_view b) { return a == b; }

Result<DirectoryListing> ReadDirectory(std::string_view path, std::optional<std::uint64_t>) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), &::closedir);
  if (!dir) return {{}, ErrnoError("open", path, errno)};
  DirectoryListing listing;
  // Each status is taken in the open directory, not by a path resolved
  // again from its start; a name whose status cannot be taken is left for
  // Lstat, whose error names its path.
  const auto status_of = [&](std::string_view name) -> std::optional<FileInfo> {
    struct stat st {};
    const std::string element(name);
    if (::fstatat(::dirfd(dir.get()), element.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    return InfoOf(st, element);
  };
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return {std::move(listing), ErrnoError("readdirent", path, errno)};
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (name.find('\\') != std::string_view::npos) {
      listing.unrepresentable.push_back(std::string(path) + '\\' + std::string(name));
    } else {
      listing.statuses.push_back(status_of(name));
      listing.names.emplace_back(name);
    }
  }
  return {std::move(listing), {}};
}

Error MakeDirectories(std::string_view path) {
  std::string native;
  if (Error e = ToNative("mkdir", path, native)) return e;
  // None of it is made when the whole cannot be.
  if (!IsOpenableLength(path)) return ErrnoError("mkdir", path, ENAMETOOLONG);
  std::size_t end = native.size();
  while (end > 1 && native[end - 1] == '/') --end;
  if (end == 0) return ErrnoError("mkdir", path, ENOENT);
  // The first `length` bytes of the path, as the OS takes it; the native
  // and the tool's path have the same length.
  const auto prefix = [&](std::size_t length) {
    native[length] = '\0';
    return native.c_str();
  };
  const auto restore = [&](std::size_t length) {
    if (length < native.size()) native[length] = '/';
  };
  const auto stat_prefix = [&](std::size_t length, struct stat& st) {
    const bool found = ::stat(prefix(length), &st) == 0;
    restore(length);
    return found;
  };

  // Back from the whole path to the deepest directory that exists, then
  // forward, making each one below it: one copy of the path, however deep.
  struct stat st {};
  std::size_t made = end;  // the length of the deepest existing directory
  for (;;) {
    if (stat_prefix(made, st)) {
      if (!S_ISDIR(st.st_mode)) return ErrnoError("mkdir", path.substr(0, made), ENOTDIR);
      break;
    }
    std::size_t cut = native.rfind('/', made - 1);
    while (cut != std::string::npos && cut > 0 && native[cut - 1] == '/') --cut;
    if (cut == std::string::npos || cut == 0) {
      made = 0;
      break;
    }
    made = cut;
  }
  for (std::size_t next = made; next < end;) {
    const std::size_t start = next;
    next = std::min(native.find('/', next + 1), end);
    if (next == start + 1 && native[start] == '/') continue;  // an empty element
    const int rc = ::mkdir(prefix(next), 0777);
    const int code = errno;
    restore(next);
    if (rc != 0 && !(stat_prefix(next, st) && S_ISDIR(st.st_mode))) {
      return ErrnoError("mkdir", path.substr(0, next), code);
    }
  }
  return {};
}

Error RemoveFile(std::string_view path) {
  std::string native;
  if (Error e = ToNative("remove", path, native)) return e;
  if (::unlink(native.c_str()) != 0) return ErrnoError("remove", path, errno);
  return {};
}

Error IsDirectoryError(std::string_view operation, std::string_view path) {
  return ErrnoError(operation, path, EISDIR);
}

Result<std::string> CurrentDirectory() {
  std::string buffer(PATH_MAX, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    return {{}, ErrnoError("getwd", ".", errno)};
  }
  buffer.resize(std::strlen(buffer.c_str()));
  return {FromNative(buffer), {}};
}

Error ChangeDirectory(std::string_view path) {
  std::string native;
  if (Error e = ToNative("chdir", path, native)) return e;
  if (::chdir(native.c_str()) != 0) return ErrnoError("chdir", path, errno);
  return {};
}

}  // namespace vorna::core::os