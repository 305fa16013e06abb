// The OS layer on POSIX systems. The tool keeps "\" as its separator here
// too, so that packs are identical on every platform: paths turn "\" into "/"
// on their way to the OS and "/" into "\" on their way back.

// 64-bit file offsets, sizes and times in 32-bit builds too; must come
// before any system header.
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/platform/cgroup_cpu_limit.h"
#include "core/platform/os.h"
#include "core/platform/path.h"

namespace core::os {
namespace {

std::string ErrnoText(int code) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may not be in `buffer`.
  return ::strerror_r(code, buffer, sizeof buffer);
}

Error ErrnoError(std::string_view operation, std::string_view path, int code) {
  return Error::Os(operation, path, ErrnoText(code));
}

// The OS form of a tool path, or an error for a path the OS cannot take.
Error ToNative(std::string_view operation, std::string_view path, std::string& native) {
  if (path.find('\0') != std::string_view::npos) {
    return Error::Os(operation, path, "path holds a NUL byte");
  }
  native.assign(path);
  std::replace(native.begin(), native.end(), '\\', '/');
  return {};
}

std::string FromNative(std::string_view native) {
  std::string path(native);
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::regular;
  if (S_ISDIR(mode)) return FileType::directory;
  if (S_ISLNK(mode)) return FileType::symlink;
  if (S_ISFIFO(mode)) return FileType::named_pipe;
  if (S_ISSOCK(mode)) return FileType::socket;
  if (S_ISBLK(mode)) return FileType::device;
  if (S_ISCHR(mode)) return FileType::char_device;
  return FileType::irregular;
}

FileId IdOf(const struct stat& st) {
  return FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

FileInfo InfoOf(const struct stat& st, std::string_view path) {
  FileInfo info;
  info.name = path::Base(path);
  info.size = static_cast<std::int64_t>(st.st_size);
  info.modified = Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec),
                          static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
  info.type = TypeOf(st.st_mode);
  info.id = IdOf(st);
  return info;
}

Result<FileInfo> StatWith(std::string_view operation, std::string_view path, bool follow) {
  std::string native;
  if (Error e = ToNative(operation, path, native)) return {{}, std::move(e)};
  struct stat st {};
  const int rc = follow ? ::stat(native.c_str(), &st) : ::lstat(native.c_str(), &st);
  if (rc != 0) return {{}, ErrnoError(operation, path, errno)};
  return {InfoOf(st, path), {}};
}

int Descriptor(std::intptr_t handle) { return static_cast<int>(handle); }

// Opens `native`, relative to the open directory `directory` unless it is
// absolute.
int OpenRetrying(const std::string& native, int flags, mode_t mode, int directory = AT_FDCWD) {
  int fd;
  do {
    fd = ::openat(directory, native.c_str(), flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// ---- File ---------------------------------------------------------------

bool File::is_open() const { return handle_ >= 0; }

Result<File> File::OpenRead(std::string_view path) {
  return Open(path, open_flag::read_only, 0);
}

Result<File> File::Open(std::string_view path, int flags, unsigned permissions) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  int native_flags = O_CLOEXEC;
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

IoResult File::Read(MutableByteView buffer) {
  if (buffer.empty()) return {};
  for (;;) {
    const ssize_t n = ::read(Descriptor(handle_), buffer.data(), buffer.size());
    if (n > 0) return {static_cast<std::size_t>(n), {}};
    if (n == 0) return {0, Error::Eof()};
    if (errno != EINTR) return {0, ErrnoError("read", path_, errno)};
  }
}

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

Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
  const int native_whence = whence == Whence::begin     ? SEEK_SET
                            : whence == Whence::current ? SEEK_CUR
                                                        : SEEK_END;
  const off_t at = ::lseek(Descriptor(handle_), static_cast<off_t>(offset), native_whence);
  if (at < 0) return {0, ErrnoError("seek", path_, errno)};
  return {static_cast<std::int64_t>(at), {}};
}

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

Error File::Sync() {
  if (::fsync(Descriptor(handle_)) != 0) return ErrnoError("sync", path_, errno);
  return {};
}

void File::StartWriteback(std::int64_t offset, std::int64_t length) {
  static_cast<void>(::sync_file_range(Descriptor(handle_), static_cast<off_t>(offset),
                                      static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE));
}

Error File::Close() {
  if (handle_ < 0) return {};
  const int fd = Descriptor(std::exchange(handle_, -1));
  // The descriptor is released even when close reports an error, so it is
  // never closed twice.
  if (::close(fd) != 0 && errno != EINTR) return ErrnoError("close", path_, errno);
  return {};
}

// ---- Paths and directories ----------------------------------------------

Result<FileInfo> Stat(std::string_view path) { return StatWith("stat", path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatWith("lstat", path, false); }

namespace {

// The status of the file `path` leads to, links followed, as the system
// gives it.
Error StatFollowing(std::string_view path, struct stat& st) {
  std::string native;
  if (Error e = ToNative("stat", path, native)) return e;
  if (::stat(native.c_str(), &st) != 0) return ErrnoError("stat", path, errno);
  return {};
}

}  // namespace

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

bool SameFileName(std::string_view a, std::string_view b) { return a == b; }

Result<DirectoryListing> ReadDirectory(std::string_view path) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native.c_str()), &::closedir);
  if (!dir) return {{}, ErrnoError("open", path, errno)};
  DirectoryListing listing;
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
      listing.names.emplace_back(name);
    }
  }
  return {std::move(listing), {}};
}

Result<std::string> ResolveLinks(std::string_view path) {
  // Walks the path one element at a time, replacing each link by its target
  // and going on from there, like the OS does when it opens the path.
  std::string pending(path);    // what is left to resolve
  std::string resolved;         // resolved so far, without a trailing separator
  bool absolute = !pending.empty() && pending[0] == '\\';
  if (absolute) resolved = "\\";
  std::size_t pos = absolute ? 1 : 0;
  int links = 0;

  auto parent_end = [&]() -> std::size_t {
    const std::size_t cut = resolved.rfind('\\');
    if (cut == std::string::npos) return 0;
    return cut == 0 ? 1 : cut;
  };

  while (pos < pending.size()) {
    std::size_t end = pending.find('\\', pos);
    if (end == std::string::npos) end = pending.size();
    const std::string element = pending.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      const std::size_t last = resolved.rfind('\\');
      const std::string_view last_element =
          std::string_view(resolved).substr(last == std::string::npos ? 0 : last + 1);
      if (resolved.empty() || last_element == "..") {
        if (!resolved.empty()) resolved += '\\';
        resolved += "..";
      } else if (resolved != "\\") {
        resolved.resize(parent_end());
      }
      continue;
    }
    if (!resolved.empty() && resolved.back() != '\\') resolved += '\\';
    resolved += element;

    auto [info, error] = Lstat(resolved);
    if (error) return {{}, std::move(error)};
    if (info.type != FileType::symlink) {
      if (!info.is_directory() && pos < pending.size()) {
        return {{}, ErrnoError("lstat", resolved, ENOTDIR)};
      }
      continue;
    }
    if (++links > 255) return {{}, Error::Os("resolve", path, "too many links")};

    std::string native;
    if (Error e = ToNative("readlink", resolved, native)) return {{}, std::move(e)};
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(native.c_str(), target.data(), target.size());
    if (n < 0) return {{}, ErrnoError("readlink", resolved, errno)};
    target.resize(static_cast<std::size_t>(n));
    target = FromNative(target);

    const std::string rest = pos < pending.size() ? pending.substr(pos) : std::string();
    pending = rest.empty() ? target : target + '\\' + rest;
    if (!target.empty() && target[0] == '\\') {
      resolved.assign(1, '\\');
      pos = 1;
    } else {
      resolved.resize(parent_end());
      pos = 0;
    }
  }
  return {path::Clean(resolved), {}};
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

// ---- Open directories ---------------------------------------------------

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

Result<Directory::Child> Directory::OpenChild(std::string_view name,
                                               std::string_view path) const {
  if (name.find('\0') != std::string_view::npos) {
    return {{}, Error::Os("mkdir", path, "path holds a NUL byte")};
  }
  const std::string native(name);  // one element: nothing to convert
  const int parent = Descriptor(handle_);
  // An existing directory takes one call; a missing one is made, then
  // opened. A link made there meanwhile is never followed.
  bool made = false;
  for (;;) {
    const int fd = OpenRetrying(native, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, parent);
    if (fd >= 0) return {{Directory(fd), false}, {}};
    const int code = errno;
    if (code == ENOENT && !made) {
      if (::mkdirat(parent, native.c_str(), 0777) != 0 && errno != EEXIST) {
        return {{}, ErrnoError("mkdir", path, errno)};
      }
      made = true;
      continue;
    }
    // A link at the name gives ELOOP, or ENOTDIR where it leads to no
    // directory.
    struct stat st {};
    if ((code == ELOOP || code == ENOTDIR) &&
        ::fstatat(parent, native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      return {{{}, true}, {}};
    }
    return {{}, ErrnoError("mkdir", path, code)};
  }
}

bool Directory::HoldsDirectory(std::string_view name) const {
  const std::string native(name);
  struct stat st {};
  return ::fstatat(Descriptor(handle_), native.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(st.st_mode);
}

Result<FileId> Directory::Identity(std::string_view path) const {
  struct stat st {};
  if (::fstat(Descriptor(handle_), &st) != 0) return {{}, ErrnoError("stat", path, errno)};
  return {IdOf(st), {}};
}

Error Directory::SyncFileSystem(std::string_view path) const {
  if (::syncfs(Descriptor(handle_)) != 0) return ErrnoError("sync", path, errno);
  return {};
}

bool CanSyncFileSystems() { return true; }

Error RemoveFile(std::string_view path) {
  std::string native;
  if (Error e = ToNative("remove", path, native)) return e;
  if (::unlink(native.c_str()) != 0) return ErrnoError("remove", path, errno);
  return {};
}

// ---- Pending files ------------------------------------------------------

namespace {

// Temporary names that a signal ending the process removes before it ends.
// The handler may neither allocate nor lock, so the names sit in a fixed
// table in their native form, each with the open directory it is relative
// to, and each slot owned by whoever moved its state away from free or
// armed.
enum SlotState : int { kFree, kFilling, kArmed, kRemoving };
struct CleanupSlot {
  std::atomic<int> state{kFree};
  int directory = AT_FDCWD;
  char native[PATH_MAX]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs lock-free slots");
constexpr int kCleanupSlots = 64;
constinit CleanupSlot cleanup_slots[kCleanupSlots];

// The signals whose default action ends the process and that come from
// outside the program's own code: a closed terminal or session (HUP), the
// keyboard (INT, QUIT), other processes (TERM, USR1, USR2, POLL, PWR,
// STKFLT and the real-time signals, which nothing here uses), timers and
// resource limits (ALRM, VTALRM, PROF, XCPU, XFSZ). The faults the program
// raises itself (SEGV, BUS, FPE, ILL, ABRT, SYS, TRAP) keep their default
// action: after one, no table in memory is fit to steer a removal, and the
// core dump is worth more.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1,
                                  SIGUSR2, SIGPOLL, SIGPWR,  SIGSTKFLT, SIGALRM,
                                  SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ};

// Removes every armed temporary name, then lets the signal end the process
// the way it would have without this handler.
void RemoveTemporariesAndEnd(int signal) {
  for (CleanupSlot& slot : cleanup_slots) {
    int armed = kArmed;
    if (slot.state.compare_exchange_strong(armed, kRemoving)) {
      ::unlinkat(slot.directory, slot.native, 0);
    }
  }
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  ::sigaction(signal, &default_action, nullptr);
  // Blocked while this handler runs, the signal arrives again on its return.
  ::raise(signal);
}

// Hands `signal` to `action` while it has its default action. A signal the
// process was started to ignore stays ignored, and one that the program
// around this library handles stays its own.
void HandleIfDefault(int signal, const struct sigaction& action) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  ::sigaction(signal, &action, nullptr);
}

void InstallCleanupHandlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_handler = RemoveTemporariesAndEnd;
    // No other signal breaks into the removal.
    sigfillset(&action.sa_mask);
    for (const int signal : kEndingSignals) HandleIfDefault(signal, action);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) HandleIfDefault(signal, action);
  });
}

// Arms a slot for `native` in the open directory `directory`, which must
// stay open until the slot is disarmed; -1 when the table is full, in which
// case the name is not removed on a signal.
int ArmCleanup(int directory, const std::string& native) {
  if (native.size() >= PATH_MAX) return -1;
  InstallCleanupHandlers();
  for (int i = 0; i < kCleanupSlots; ++i) {
    CleanupSlot& slot = cleanup_slots[i];
    int free = kFree;
    if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
    slot.directory = directory;
    std::memcpy(slot.native, native.c_str(), native.size() + 1);
    slot.state.store(kArmed);
    return i;
  }
  return -1;
}

void DisarmCleanup(int slot) {
  if (slot < 0) return;
  // A slot the handler has taken stays its own: the process is ending.
  int armed = kArmed;
  cleanup_slots[slot].state.compare_exchange_strong(armed, kFree);
}

// Unnamed files are linked into place through /proc; without it they could
// never be given a name.
bool UnnamedFilesCanBeLinked() {
  static const bool linkable = ::access("/proc/self/fd", X_OK) == 0;
  return linkable;
}

// Creates a file under a fresh temporary name in the open directory
// `directory` and arms its cleanup before the name exists on disk. A name
// someone else holds is tried again with another. Errors name `path`.
Error CreateNamed(int directory, const std::string& path, std::string& temporary, int& slot,
                  int& fd) {
  constexpr int kAttempts = 8;
  int code = EEXIST;
  for (int attempt = 0; attempt < kAttempts && code == EEXIST; ++attempt) {
    temporary = path::TemporarySibling("");
    slot = ArmCleanup(directory, temporary);
    fd = OpenRetrying(temporary, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666, directory);
    if (fd >= 0) return {};
    code = errno;
    DisarmCleanup(std::exchange(slot, -1));
  }
  temporary.clear();
  return ErrnoError("open", path, code);
}

// Gives the unnamed file behind `fd` the name `name` in the open directory
// `directory` when nothing is there yet (`in_place`). Otherwise it gets a
// temporary name there, armed for cleanup like a file created with one, to
// be renamed over what is there: a link never replaces anything.
Error LinkUnnamed(int fd, int directory, const std::string& name, const std::string& path,
                  std::string& temporary, int& slot, bool& in_place) {
  const std::string descriptor = "/proc/self/fd/" + std::to_string(fd);
  if (::linkat(AT_FDCWD, descriptor.c_str(), directory, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    in_place = true;
    return {};
  }
  constexpr int kAttempts = 8;
  int code = errno;
  for (int attempt = 0; attempt < kAttempts && code == EEXIST; ++attempt) {
    temporary = path::TemporarySibling("");
    slot = ArmCleanup(directory, temporary);
    if (::linkat(AT_FDCWD, descriptor.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) ==
        0) {
      return {};
    }
    code = errno;
    DisarmCleanup(std::exchange(slot, -1));
  }
  temporary.clear();
  return ErrnoError("link", path, code);
}

}  // namespace

Result<PendingFile> PendingFile::Create(std::string path, TemporaryName name) {
  std::string native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  const std::size_t cut = native.rfind('/');
  // The directory keeps its separator, so that "/name" is in "/".
  const std::string directory = cut == std::string::npos ? "." : native.substr(0, cut + 1);
  const int fd = OpenRetrying(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return {{}, ErrnoError("open", path, errno)};
  auto parent = std::make_shared<const Directory>(Directory(fd));
  std::string base = cut == std::string::npos ? std::move(native) : native.substr(cut + 1);
  return CreateIn(std::move(parent), std::move(base), std::move(path), name);
}

Result<PendingFile> PendingFile::CreateIn(std::shared_ptr<const Directory> parent,
                                          std::string name, std::string path,
                                          TemporaryName naming) {
  if (name.find('\0') != std::string::npos) {
    return {{}, Error::Os("open", path, "path holds a NUL byte")};
  }
  const int directory = Descriptor(parent->handle_);
  if (naming == TemporaryName::avoided && UnnamedFilesCanBeLinked()) {
    const int fd = OpenRetrying(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666, directory);
    if (fd >= 0) {
      File file(fd, path);
      return {PendingFile(std::move(file), std::move(path), std::move(parent), std::move(name),
                          {}, -1),
              {}};
    }
    // Kernels and file systems without unnamed files say so in these ways.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      return {{}, ErrnoError("open", path, errno)};
    }
  }
  std::string temporary;
  int slot = -1;
  int fd = -1;
  if (Error e = CreateNamed(directory, path, temporary, slot, fd)) return {{}, std::move(e)};
  File file(fd, path);
  return {PendingFile(std::move(file), std::move(path), std::move(parent), std::move(name),
                      std::move(temporary), slot),
          {}};
}

Error PendingFile::Name() {
  if (named_) return {};
  if (!parent_) return Error::Os("rename", path_, "the file was discarded");
  const int directory = Descriptor(parent_->handle_);
  bool in_place = false;
  Error error;
  if (temporary_.empty()) {
    error = LinkUnnamed(Descriptor(file_.handle_), directory, name_, path_, temporary_, cleanup_,
                        in_place);
  }
  if (!error && !in_place &&
      ::renameat(directory, temporary_.c_str(), directory, name_.c_str()) != 0) {
    error = ErrnoError("rename", path_, errno);
  }
  if (error) {
    Discard();
    return error;
  }
  DisarmCleanup(std::exchange(cleanup_, -1));
  temporary_.clear();
  named_ = true;
  return {};
}

Error PendingFile::Install(Durability durability) {
  const bool durable = durability == Durability::now;
  // The data reaches stable storage before the name does.
  Error error = durable ? file_.Sync() : Error();
  if (!error) error = Name();
  if (!error && durable) {
    // Makes the new name durable; best effort, as the name is in place.
    ::fsync(Descriptor(parent_->handle_));
  }
  if (!error) error = file_.Close();
  Discard();
  return error;
}

void PendingFile::Discard() {
  static_cast<void>(file_.Close());
  if (!temporary_.empty()) {
    ::unlinkat(Descriptor(parent_->handle_), temporary_.c_str(), 0);
    temporary_.clear();
  }
  DisarmCleanup(std::exchange(cleanup_, -1));
  // The directory closes with its last user, never while a slot names it.
  parent_.reset();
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

Result<std::string> ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return {{}, ErrnoError("readlink", "/proc/self/exe", errno)};
  buffer.resize(static_cast<std::size_t>(n));
  return {buffer, {}};
}

// ---- Time, console, process ---------------------------------------------

Instant Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  if (static_cast<std::int64_t>(t) != unix_seconds) return 0;  // out of time_t range
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

Error PrepareProcess() {
  // open() hands out the lowest free descriptor, so going from 0 upwards
  // fills each closed one in place.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return ErrnoError("open", "/dev/null", errno);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  return {};
}

void WriteError(std::string_view text) {
  std::string shown(text);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  std::size_t done = 0;
  while (done < shown.size()) {
    const ssize_t n = ::write(STDERR_FILENO, shown.data() + done, shown.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

Error WriteOutput(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("write", "standard output", errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(FromNative(argv[i]));
  return arguments;
}

namespace {

// The whole of a small kernel text file, such as those under /proc.
std::optional<std::string> ReadTextFileAt(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

unsigned ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Fails only where the kernel knows more processors than the set holds;
  // the count of all processors then stands.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  if (const std::optional<unsigned> limit = CgroupCpuLimit(ReadTextFileAt)) {
    count = std::min(count, *limit);
  }
  return std::max(1u, count);
}

bool CanHoldName(std::string_view element) { return element.size() <= NAME_MAX; }

bool IsOpenableLength(std::string_view path) { return path.size() < PATH_MAX; }

std::size_t SourceDriveLength(std::string_view) { return 0; }

}  // namespace core::os
