// Open directories, through which what lies below is reached one element
// at a time, and flushing whole file systems.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {

void Directory::Close() {
  if (handle_ == -1) return;
  ::close(Descriptor(std::exchange(handle_, -1)));
}

Result<Directory> Directory::Open(std::string_view path) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  const int fd = OpenRetrying(native, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return {{}, ErrnoError("open", path, errno)};
  return {Directory(fd), {}};
}

namespace {

// What OpenChildIn found: a descriptor of the directory, or a link.
struct OpenedChild {
  int fd = -1;
  bool is_link = false;
  bool made = false;
};

// Opens the directory `name` in the open directory `parent`, making it
// first when it is missing and `make` allows. A link there is never
// followed.
Result<OpenedChild> OpenChildIn(int parent, std::string_view name, std::string_view path,
                                bool make) {
  const char* operation = make ? "mkdir" : "open";
  if (name.find('\0') != std::string_view::npos) {
    return {{}, Error::Os(operation, path, "path holds a NUL byte")};
  }
  const std::string native(name);  // one element: nothing to convert
  // An existing directory takes one call; a missing one is made, then
  // opened. A link made there meanwhile is never followed.
  bool made = false;
  for (;;) {
    const int fd = OpenRetrying(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, parent);
    if (fd >= 0) return {{fd, false, made}, {}};
    const int code = errno;
    if (code == ENOENT && make && !made) {
      if (::mkdirat(parent, native.c_str(), 0777) == 0) {
        made = true;
      } else if (errno != EEXIST) {
        return {{}, ErrnoError("mkdir", path, errno)};
      }
      make = false;
      continue;
    }
    // A link at the name gives ELOOP, or ENOTDIR where it leads to no
    // directory.
    struct stat st {};
    if ((code == ELOOP || code == ENOTDIR) &&
        ::fstatat(parent, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return {{-1, true, false}, {}};
    }
    return {{}, ErrnoError(operation, path, code)};
  }
}

}  // namespace

Result<Directory::Child> Directory::OpenChild(std::string_view name,
                                               std::string_view path) const {
  auto [opened, error] = OpenChildIn(Descriptor(handle_), name, path, true);
  if (error) return {{}, std::move(error)};
  return {{Directory(opened.fd), opened.is_link, opened.made}, {}};
}

Result<Directory::Child> Directory::OpenExistingChild(std::string_view name,
                                                       std::string_view path) const {
  auto [opened, error] = OpenChildIn(Descriptor(handle_), name, path, false);
  if (error) return {{}, std::move(error)};
  return {{Directory(opened.fd), opened.is_link, false}, {}};
}

bool Directory::RemoveChildIfEmpty(std::string_view name) const {
  const std::string native(name);
  // A link there is refused with ENOTDIR, a directory with entries with
  // ENOTEMPTY.
  return native.find('\0') == std::string::npos &&
         ::unlinkat(Descriptor(handle_), native.c_str(), AT_REMOVEDIR) == 0;
}

Result<FileId> Directory::Identity(std::string_view path) const {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return {{}, ErrnoError("stat", path, errno)};
  return {IdOf(st), {}};
}

// A status query costs nothing to speak of here: it is asked every time.
Result<std::uint64_t> Directory::Volume(std::string_view path) const {
  auto [id, error] = Identity(path);
  return {id.volume, std::move(error)};
}

Error Directory::SyncFileSystem(std::string_view path) const {
  if (::syncfs(Descriptor(handle_)) != 0) return ErrnoError("sync", path, errno);
  return {};
}

// POSIX makes no promise for names that a flush of another file gives, so
// the file system is flushed instead.
bool Directory::LaterFlushCoversNames() const { return false; }

bool CanSyncFileSystems() { return true; }

}  // namespace vorna::core::os