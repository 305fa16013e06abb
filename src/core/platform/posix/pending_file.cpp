// Files that get their name only when complete: unnamed (O_TMPFILE) or
// under a temporary name that a signal ending the process removes first.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/path.h"
#include "core/platform/posix/support.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core::os {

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

// The handlers installed: for each signal they replaced, the disposition
// it had before.
struct Installation {
  int scopes = 0;         // SignalCleanupScope values alive
  bool installed = false;
  bool for_good = false;  // a temporary name was made outside any scope
  bool replaced[NSIG]{};
  struct sigaction previous[NSIG]{};
};
constinit Mutex installation_mutex;
constinit Installation installation GUARDED_BY(installation_mutex);

// Hands `signal` to `action` while it has its default action. A signal the
// process was started to ignore stays ignored, and one that the program
// around this library handles stays its own.
void HandleIfDefault(int signal, const struct sigaction& action) REQUIRES(installation_mutex) {
  struct sigaction previous {};
  if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler != SIG_DFL) return;
  if (::sigaction(signal, &action, nullptr) != 0) return;
  installation.replaced[signal] = true;
  installation.previous[signal] = previous;
}

// Calls `visit` with each signal the handlers are for, with the mutex held:
// the signals are gone through only to change the installation.
template <typename Visit>
void ForEachEndingSignal(Visit visit) REQUIRES(installation_mutex) {
  for (const int signal : kEndingSignals) visit(signal);
  for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) visit(signal);
}

void InstallCleanupHandlers() EXCLUDES(installation_mutex) {
  const MutexLock lock(installation_mutex);
  if (installation.scopes == 0) installation.for_good = true;
  if (installation.installed) return;
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndEnd;
  // No other signal breaks into the removal.
  sigfillset(&action.sa_mask);
  ForEachEndingSignal(
      [&](int signal) REQUIRES(installation_mutex) { HandleIfDefault(signal, action); });
  installation.installed = true;
}

// Gives every signal the handlers replaced its earlier disposition back,
// unless the program has given it another since.
void RestoreDispositions() REQUIRES(installation_mutex) {
  ForEachEndingSignal([](int signal) REQUIRES(installation_mutex) {
    if (!installation.replaced[signal]) return;
    installation.replaced[signal] = false;
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 ||
        current.sa_handler != RemoveTemporariesAndEnd) {
      return;
    }
    ::sigaction(signal, &installation.previous[signal], nullptr);
  });
  installation.installed = false;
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

SignalCleanupScope::SignalCleanupScope() {
  const MutexLock lock(installation_mutex);
  ++installation.scopes;
}

SignalCleanupScope::~SignalCleanupScope() {
  const MutexLock lock(installation_mutex);
  if (--installation.scopes == 0 && installation.installed && !installation.for_good) {
    RestoreDispositions();
  }
}

std::size_t TemporaryNamesRemovedOnSignal() { return kCleanupSlots; }

bool Directory::PendingFilesVanishOnExit() const {
  if (!UnnamedFilesCanBeLinked()) return false;
  const int fd = OpenRetrying(".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600, Descriptor(handle_));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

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

namespace {

// Files completed so far in the process (PendingFile::Complete), counted in
// the order they were: a flush of a file system that began once the count
// had reached N holds the data of the first N files completed on it.
std::atomic<std::uint64_t> completed_files{0};

// For each file system (device), how many completed files its last flush
// holds.
class FileSystemFlushes {
 public:
  // Whether the file completed `completed`th is held by a flush of `device`.
  bool Hold(dev_t device, std::uint64_t completed) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return completed <= holds_[device];
  }

  // A flush of `device` that began once `completed` files were complete
  // has ended.
  void Flushed(dev_t device, std::uint64_t completed) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    std::uint64_t& held = holds_[device];
    held = std::max(held, completed);
  }

 private:
  Mutex mutex_;
  std::map<dev_t, std::uint64_t> holds_ GUARDED_BY(mutex_);
};

FileSystemFlushes& file_system_flushes() {
  static FileSystemFlushes flushes;
  return flushes;
}

}  // namespace

// The data waits: the thread that names files flushes the file system once
// for all that are complete by then (MakeDataDurable).
Error PendingFile::Complete() {
  completed_ = completed_files.fetch_add(1) + 1;
  return {};
}

// With other completed files waiting, one flush of the whole file system
// (syncfs) costs hardly more than one of this file and holds all of them;
// alone, the file is flushed by itself. fdatasync writes what the data
// needs to be found again, its size and blocks, and no more.
Error PendingFile::MakeDataDurable() {
  if (data_durable_) return {};
  const int fd = Descriptor(file_.handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ErrnoError("sync", path_, errno);
  FileSystemFlushes& flushes = file_system_flushes();
  if (completed_ != 0) {
    data_durable_ = flushes.Hold(st.st_dev, completed_);
    if (data_durable_) return {};
    const std::uint64_t completed = completed_files.load();
    if (completed > completed_) {
      if (::syncfs(fd) != 0) return ErrnoError("sync", path_, errno);
      flushes.Flushed(st.st_dev, completed);
      data_durable_ = true;
      return {};
    }
  }
  if (::fdatasync(fd) != 0) return ErrnoError("sync", path_, errno);
  data_durable_ = true;
  return {};
}

Error PendingFile::Name() {
  if (named_) return {};
  if (!parent_) return Error::Os("rename", path_, "the file was discarded");
  if (Error e = MakeDataDurable()) {
    Discard();
    return e;
  }
  const int directory = Descriptor(parent_->handle_);
  bool in_place = false;
  Error error;
  if (temporary_.empty()) {
    error = LinkUnnamed(Descriptor(file_.handle_), directory, name_, path_, temporary_, cleanup_,
                        in_place);
  }
  if (!error && !in_place &&
      ::renameat(directory, temporary_.c_str(), directory, name_.c_str()) != 0) {
    // A directory in the way: no lookup beforehand, the rename says so.
    error = errno == EISDIR ? IsDirectoryError("open", path_) : ErrnoError("rename", path_, errno);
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
  // Name flushes the data before the file gets its name.
  Error error = Name();
  // The name is an entry of the directory, which a flush of the directory
  // makes durable; a file system that cannot flush directories says so
  // with EINVAL.
  if (!error && durability == Durability::now && ::fsync(Descriptor(parent_->handle_)) != 0 &&
      errno != EINVAL) {
    error = ErrnoError("sync", path_, errno);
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

}  // namespace vorna::core::os