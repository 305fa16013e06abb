#pragma once

// The operating-system layer. Everything that touches the OS goes through
// these declarations; the files of platform/posix/ and platform/win32/
// implement them, by concern, and CMake compiles exactly one of the two sets.
//
// Paths are UTF-8 text with "\" as the separator on every platform. The POSIX
// implementation turns "\" into "/" when it hands a path to the OS and turns
// "/" into "\" in paths it hands back. A path holding a NUL byte is refused
// with an error, never truncated. Error texts read "operation path: message",
// with the path exactly as the caller gave it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/file_info.h"

namespace vorna::core::os {

struct OpenedFile;

// Open-mode bits, numbered as the tool's callers pass them.
namespace open_flag {
inline constexpr int read_only = 0x0;
inline constexpr int write_only = 0x1;
inline constexpr int read_write = 0x2;
inline constexpr int create = 0x40;
inline constexpr int exclusive = 0x80;
inline constexpr int truncate = 0x200;
inline constexpr int append = 0x400;
}  // namespace open_flag

// An open file; move-only, closed by its destructor. It serves every stream
// role. Other processes may keep reading and writing a file opened here.
class File final : public IReadSeeker, public IWriteSeeker, public IReaderAt {
 public:
  File() = default;
  // A file whose close matters (written data to keep) is closed by its
  // owner, who reads the error; closing here only releases the handle, and
  // there is nobody left to tell of a failure.
  ~File() override { static_cast<void>(Close()); }
  File(File&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)),
        path_(std::move(other.path_)),
        stream_at_(other.stream_at_),
        appends_(other.appends_),
        pointer_moved_(other.pointer_moved_.load()) {}
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      static_cast<void>(Close());  // as in the destructor: the file is dropped
      handle_ = std::exchange(other.handle_, -1);
      path_ = std::move(other.path_);
      stream_at_ = other.stream_at_;
      appends_ = other.appends_;
      pointer_moved_ = other.pointer_moved_.load();
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file for reading. On failure the error reads
  // "open path: message".
  static Result<File> OpenRead(std::string_view path);

  // Opens the regular file `path` for reading and takes its status.
  // Anything else (a named pipe, a device, a socket, a directory) is
  // refused with "open path: not a regular file", an I/O error, and never
  // waited on: a named pipe without a writer is refused at once, where a
  // plain open would wait for one. Windows refuses a directory with an
  // error of its own.
  static Result<OpenedFile> OpenRegular(std::string_view path);

  // Opens with the given open_flag bits and permission bits (0644 and the
  // like; on Windows only the owner-write bit matters: without it the file
  // is created read-only).
  static Result<File> Open(std::string_view path, int flags, unsigned permissions);

  IoResult Read(MutableByteView buffer) override;
  IoResult Write(ByteView data) override;
  IoResult ReadAt(MutableByteView buffer, std::int64_t offset) override;
  Result<std::int64_t> Seek(std::int64_t offset, Whence whence) override;

  // Status of the open file; on Windows without its identity, which
  // Identity gives.
  Result<FileInfo> Stat() const;

  // Identity of the open file, whether or not it has a name.
  Result<FileId> Identity() const;

  // Flushes the file's data to stable storage.
  Error Sync();

  // Asks the system to start writing `length` bytes from `offset` to
  // storage and returns without waiting: a hint, so that a later flush
  // finds less to do. Does nothing where the system has no such request
  // (Windows); a failure shows in that later flush.
  void StartWriteback(std::int64_t offset, std::int64_t length);

  // Closes the file; later calls do nothing.
  Error Close();

  bool is_open() const;
  const std::string& path() const { return path_; }

 private:
  friend class PendingFile;  // opens files in ways of its own

  File(std::intptr_t handle, std::string path) : handle_(handle), path_(std::move(path)) {}

  // Puts the handle's file pointer back where the stream is, after
  // positioned reads moved it (Windows; POSIX reads at an offset with
  // pread, which moves nothing).
  Error RestorePointer();

  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
  std::string path_;
  // Windows only: a positioned read there is one ReadFile at an offset,
  // which also moves the handle's file pointer. The stream's position is
  // kept here instead, and the next stream call puts the pointer back.
  std::int64_t stream_at_ = 0;
  bool appends_ = false;  // open_flag::append
  std::atomic<bool> pointer_moved_{false};
};

// A regular file open for reading, with its status as it was opened
// (File::OpenRegular).
struct OpenedFile {
  File file;
  FileInfo info;
};

// Status of `path`, following symbolic links (Stat) or not (Lstat).
Result<FileInfo> Stat(std::string_view path);
Result<FileInfo> Lstat(std::string_view path);

// Identity of the file `path` names, following links.
Result<FileId> Identity(std::string_view path);

// Status of `path`, following links, as Stat gives it; but a path that
// leads nowhere is no error: when `path`, the target of a link on the way
// or a directory above either does not exist, the result holds no status
// and no error. Meant for links, whose targets may be gone.
Result<std::optional<FileInfo>> StatIfExists(std::string_view path);

// Number of names (hard links) the file `path` names has, following links.
Result<std::uint64_t> LinkCount(std::string_view path);

// Whether `a` and `b` are one file name to this system's file systems: on
// Windows without regard to letter case (an ordinal comparison of UTF-16
// units, each taken in upper case, as NTFS compares names), on POSIX byte
// for byte.
bool SameFileName(std::string_view a, std::string_view b);

// The names in directory `path`, without "." and "..", in no set order,
// each with its status as Lstat gives it where the listing has it: the
// directory is opened once, and its entries are not looked up again by
// path. A name that cannot be represented with "\" as the separator (on
// POSIX, one that holds a backslash) is not listed; its full path is
// reported in `unrepresentable` instead.
struct DirectoryListing {
  std::vector<std::string> names;
  // The status of each name, identity included, in the order of `names`;
  // absent where the listing does not have all of it, for Lstat to tell:
  // on Windows a link or other reparse point, on POSIX a name whose status
  // could not be taken.
  std::vector<std::optional<FileInfo>> statuses;
  // The directory's own identity, where the listing asked for it.
  std::optional<FileId> id;
  std::vector<std::string> unrepresentable;
};
// `volume`, where the caller knows it, is the volume the directory lies on
// (FileId::volume): on Windows a directory reached through no link from
// one on that volume lies on it too, and the listing then need not ask the
// volume, which costs more than the listing itself; otherwise it asks, and
// gives `id`. POSIX has no use for it.
Result<DirectoryListing> ReadDirectory(std::string_view path,
                                       std::optional<std::uint64_t> volume = std::nullopt);

// Resolves every link along `path` (at most 255 in one resolution), cleans
// the result lexically and gives each component its name as stored on disk.
// The result is absolute only when `path` was, or an absolute link target
// was met.
Result<std::string> ResolveLinks(std::string_view path);

// Creates directory `path` and every missing ancestor; an existing directory
// is no error. Links on the way are followed.
Error MakeDirectories(std::string_view path);

// Creates every missing directory above the file `path`: the directory named
// by everything before the last "\" (only "\" counts), when that "\" sits at
// an index above 0. Otherwise does nothing. An existing directory is no
// error; a failure returns the creation error.
inline Error MakeParentDirectories(std::string_view path) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos || last == 0) return {};
  return MakeDirectories(path.substr(0, last));
}

// An open directory. What lies below it is reached through it one element
// at a time, each name looked up in the open directory rather than in a path
// the system resolves anew, so that a directory swapped for a link after it
// was opened redirects nothing. Move-only, closed by its destructor.
class Directory {
 public:
  Directory() = default;
  ~Directory() { Close(); }
  Directory(Directory&& other) noexcept
      : handle_(std::exchange(other.handle_, -1)), volume_(other.volume_) {}
  Directory& operator=(Directory&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = std::exchange(other.handle_, -1);
      volume_ = other.volume_;
    }
    return *this;
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens the directory `path`, following links on the way and at its end.
  // On failure the error reads "open path: message".
  static Result<Directory> Open(std::string_view path);

  struct Child;

  // Opens the directory `name`, one element, in this directory, making it
  // first when it is missing (`made` says this call made it). A symbolic
  // link there, or on Windows a junction or any other reparse point, is
  // never followed: `is_link` says so and nothing is opened. `path` names
  // the child in errors, which read "mkdir path: message", also when a
  // file stands at the name.
  Result<Child> OpenChild(std::string_view name, std::string_view path) const;

  // OpenChild for a directory that must already exist: nothing is made,
  // and errors read "open path: message".
  Result<Child> OpenExistingChild(std::string_view name, std::string_view path) const;

  // Removes the directory `name`, one element, in this directory if it is
  // empty; a link there is neither followed nor removed. True when it was
  // removed.
  bool RemoveChildIfEmpty(std::string_view name) const;

  // Whether a PendingFile made here goes away by itself however the
  // process ends: true where it is unnamed (Linux) or carries a delete
  // disposition (Windows); false where it has a temporary name that only
  // the signal handler removes.
  bool PendingFilesVanishOnExit() const;

  // Identity of the directory; `path` names it in errors.
  Result<FileId> Identity(std::string_view path) const;

  // The volume the directory lies on, FileId::volume of its identity;
  // `path` names it in errors. A directory opened inside another
  // (OpenChild) lies on that one's volume, reached through no link, and
  // knows it without asking the system, where asking costs (Windows).
  Result<std::uint64_t> Volume(std::string_view path) const;

  // Flushes everything written to the file system that holds the
  // directory, data and names, to stable storage; `path` names it in
  // errors. Fails where CanSyncFileSystems() is false.
  Error SyncFileSystem(std::string_view path) const;

  // Whether a flush of any file on this directory's volume makes durable
  // every name given on the volume before it: true on NTFS, which writes
  // its metadata changes, renames included, to one log in order and
  // commits that log up to the flushed file's last change. Elsewhere a
  // name is durable once its own file is flushed after it was given
  // (Windows) or its file system is (POSIX, SyncFileSystem).
  bool LaterFlushCoversNames() const;

  bool is_open() const { return handle_ != -1; }
  void Close();

 private:
  friend class PendingFile;  // creates and names files in it

  explicit Directory(std::intptr_t handle, std::optional<std::uint64_t> volume = std::nullopt)
      : handle_(handle), volume_(volume) {}

  std::intptr_t handle_ = -1;  // a descriptor or a HANDLE
  std::optional<std::uint64_t> volume_;  // where known without asking (Windows)
};

// What Directory::OpenChild found at a name.
struct Directory::Child {
  Directory directory;   // open unless `is_link`
  bool is_link = false;  // a link stands at the name
  bool made = false;     // OpenChild made the directory
};

// When a change must reach stable storage.
enum class Durability {
  now,       // before the call returns
  deferred,  // by a later flush (see PendingFile::Install)
};

// True where one call can flush a whole file system (Linux); elsewhere
// files are flushed one by one.
bool CanSyncFileSystems();

// Removes the file `path`.
Error RemoveFile(std::string_view path);

// How many pending files with a temporary name (PendingFile) can wait at
// once, all of them still removed should a signal end the process: the
// size of the table the POSIX signal handler clears. Unlimited on Windows,
// where the system removes them.
std::size_t TemporaryNamesRemovedOnSignal();

// The signal handlers that remove temporary names (PendingFile) are
// installed when the first such name is made, and stay while any value of
// this class lives in the process; once the last one goes, every
// disposition they replaced is as it was before, unless the program has
// changed it meanwhile. Values may live on several threads at once and
// nest. A temporary name made while none lives keeps the handlers for the
// rest of the process, as a program that writes files that way for its
// whole life wants. On Windows, where the system removes pending files and
// no handler is installed, it does nothing.
class SignalCleanupScope {
 public:
  SignalCleanupScope();
  ~SignalCleanupScope();
  SignalCleanupScope(const SignalCleanupScope&) = delete;
  SignalCleanupScope& operator=(const SignalCleanupScope&) = delete;
};

// Whether a pending file may be created without any name.
enum class TemporaryName {
  avoided,   // unnamed where the system offers it (Linux: O_TMPFILE)
  required,  // always a short temporary name, as file systems without
             // unnamed files get; tests choose it to exercise that way
};

// New content for the file at a path, in a file that nobody sees under that
// path until Name or Install puts it there complete. The file is unnamed
// where the system offers that (Linux), or has a short temporary name of
// fixed length in the same directory, so it fits wherever the path's own
// name fits. It is made and named relative to its open directory
// (Directory). If the process ends before the file has its name, the file
// goes away: an unnamed file with its last descriptor, however the process
// ends; a named one on POSIX when a signal from outside the program ends the
// process (any signal whose default action ends it, such as HUP, INT, QUIT,
// TERM, USR1 or ALRM, but not a crash such as SEGV, nor KILL, which cannot
// be caught): it is removed, then the signal's default action ends the
// process. Signals the process was started to ignore, or that the program
// handles itself, are left as they are; see SignalCleanupScope for how
// long the handlers stay. On Windows it goes by the delete
// disposition it carries until it is named, which the system carries out
// when the process ends in any way. Errors name the path, never a temporary
// name. The file is created with permissions 0666 as the umask allows.
class PendingFile {
 public:
  // Creates the file in the existing directory of `path`, following links
  // on the way there.
  static Result<PendingFile> Create(std::string path,
                                    TemporaryName name = TemporaryName::avoided);

  // Creates the file that is to become `name`, one element, in `parent`,
  // which stays open as long as the file is pending. `path` names the file
  // in errors.
  static Result<PendingFile> CreateIn(std::shared_ptr<const Directory> parent, std::string name,
                                      std::string path,
                                      TemporaryName naming = TemporaryName::avoided);

  PendingFile() = default;
  ~PendingFile() { Discard(); }
  PendingFile(PendingFile&& other) noexcept
      : file_(std::move(other.file_)),
        path_(std::move(other.path_)),
        parent_(std::move(other.parent_)),
        name_(std::move(other.name_)),
        temporary_(std::exchange(other.temporary_, {})),
        cleanup_(std::exchange(other.cleanup_, -1)),
        completed_(std::exchange(other.completed_, 0)),
        data_durable_(std::exchange(other.data_durable_, false)),
        named_(std::exchange(other.named_, false)) {}
  PendingFile& operator=(PendingFile&& other) noexcept {
    if (this != &other) {
      Discard();
      file_ = std::move(other.file_);
      path_ = std::move(other.path_);
      parent_ = std::move(other.parent_);
      name_ = std::move(other.name_);
      temporary_ = std::exchange(other.temporary_, {});
      cleanup_ = std::exchange(other.cleanup_, -1);
      completed_ = std::exchange(other.completed_, 0);
      data_durable_ = std::exchange(other.data_durable_, false);
      named_ = std::exchange(other.named_, false);
    }
    return *this;
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // The file, open for reading and writing.
  File& file() { return file_; }
  const std::string& path() const { return path_; }
  // The name it is to have, one element, in its directory.
  const std::string& name() const { return name_; }

  // The directory the file is in.
  const std::shared_ptr<const Directory>& parent() const { return parent_; }

  // Whether the file has a temporary name there until it is named; false
  // for an unnamed file.
  bool has_temporary_name() const { return !temporary_.empty(); }

  // No name is ever given to data that is not on stable storage, so that
  // a crash never leaves a file at its path with content missing: Name and
  // Install flush the data first, unless Complete did or a flush of the
  // file system since Complete holds it.

  // Says that the content is complete; nothing more is written to the
  // file. Where files are flushed one by one (CanSyncFileSystems() false:
  // Windows) the data is flushed here, on the thread that wrote it, so that
  // the thread that names the files finds it done. Where one call flushes a
  // whole file system (Linux), the data waits for Name or Install, which
  // flush the file system once for this file and every other one completed
  // before it, or this file alone when no other is waiting.
  Error Complete();

  // Puts the file at the path now, its data on stable storage first,
  // replacing what is there, and keeps it open: from then on it is the file
  // at the path, which Install only closes, making the name durable with
  // Durability::now. The name itself is not flushed here. On failure the
  // file is removed and the path keeps what it had; where a directory
  // stands at the path (on Windows also a link to one), which no file
  // replaces, the error is the one opening the path for writing gives
  // (IsDirectoryError).
  Error Name();

  // Puts the file at the path unless Name did, as Name does, and closes it.
  // With Durability::now the name is on stable storage too before the call
  // returns; with Durability::deferred it is made durable by a later flush:
  // of the file system (Directory::SyncFileSystem), or on a volume whose
  // later flushes cover names (Directory::LaterFlushCoversNames), of another
  // file named after it. On a failure before the file has its name, the
  // file is removed and the path keeps what it had.
  Error Install(Durability durability);

  // Closes and removes the file unless it has its name; later calls do
  // nothing.
  void Discard();

 private:
  PendingFile(File file, std::string path, std::shared_ptr<const Directory> parent,
              std::string name, std::string temporary, int cleanup)
      : file_(std::move(file)),
        path_(std::move(path)),
        parent_(std::move(parent)),
        name_(std::move(name)),
        temporary_(std::move(temporary)),
        cleanup_(cleanup) {}

  // Flushes the data unless it is known to be on stable storage.
  Error MakeDataDurable();

  File file_;
  std::string path_;
  std::shared_ptr<const Directory> parent_;
  std::string name_;       // the final name in parent_
  std::string temporary_;  // the temporary name in parent_, empty for an unnamed file
  // What removes the temporary name should the process end first: its slot
  // in the table the POSIX signal handler clears, or on Windows 1 while the
  // file carries a delete disposition; -1 for nothing.
  int cleanup_ = -1;
  // Where Complete leaves the data to a file-system flush: the number of
  // files completed in the process up to this one; 0 before Complete.
  std::uint64_t completed_ = 0;
  bool data_durable_ = false;  // the data is on stable storage
  bool named_ = false;         // Name has put it in place
};

// The error an open for writing gives when `path` names a directory.
Error IsDirectoryError(std::string_view operation, std::string_view path);

Result<std::string> CurrentDirectory();
Error ChangeDirectory(std::string_view path);

// Full path of the running executable, as the OS reports it (on POSIX with
// "/" separators, unconverted).
Result<std::string> ExecutablePath();

// The wall clock.
Instant Now();

// The local time zone's offset from UTC, in seconds, at the given instant.
std::int32_t UtcOffsetAt(std::int64_t unix_seconds);

// Makes the process safe to run however it was started; call it first,
// before anything is opened. On POSIX each of the descriptors 0, 1 and 2 that
// came closed is opened on the null device, so that no file the tool opens
// can take one of those numbers and receive console output, and SIGPIPE is
// ignored, so that a console write into a pipe nobody reads fails (and is
// ignored) instead of ending the process. On Windows a standard handle that
// names no open object is dropped, so that console output never reaches a
// file that later gets the same handle value. Fails only when the null
// device cannot be opened.
Error PrepareProcess();

// Writes text to the standard error stream at once, unbuffered; failures are
// ignored. On POSIX every "\" is shown as "/".
void WriteError(std::string_view text);

// Writes `data` to the standard output stream as it is, byte for byte: no
// newline or code-page translation on any platform. On failure returns
// "write standard output: message", part of the data maybe written.
Error WriteOutput(ByteView data);

// The program's arguments, program path included, as UTF-8. On Windows the
// whole command line is split by the tool's own rules and argv is ignored;
// on POSIX every "/" in an argument becomes "\".
std::vector<std::string> Arguments(int argc, char** argv);

// Whether `element`, one element of a path, names a file of its own here
// and is stored under exactly that name. Windows refuses device names (CON,
// PRN, AUX, NUL, COM1-COM9, LPT1-LPT9 and COM or LPT with a superscript 1, 2
// or 3, in any case and with any extension, as in nul.txt; CONIN$ and
// CONOUT$), which lead to a device in every directory; names ending in a dot
// or a space, which it strips; names holding < > " | ? * or a control
// character (1-31), which no Windows file system stores; and names over 255
// UTF-16 units. POSIX refuses names over 255 bytes, the longest its file
// systems store, and holds every other name.
bool CanHoldName(std::string_view element);

// `path`, whose separator is "\" as everywhere in the libraries, as this
// system names it for the programs it is handed to: on POSIX with "/" for
// every "\", on Windows as it is.
std::string SystemPath(std::string_view path);

// Whether a path as long as `path` can be opened at all: at most 32,767
// UTF-16 units on Windows, fewer than PATH_MAX (4,096) bytes on POSIX.
bool IsOpenableLength(std::string_view path);

// Number of processors the process may run on (at least 1): those of its
// CPU affinity mask, fewer where a CPU quota (Linux control groups) allows
// less time than that.
unsigned ProcessorCount();

// Length of the drive ("D:") that begins a pack command's source argument
// and is kept whole when the argument is split at its colons: 2 on Windows
// when the argument starts with a letter and ":", 0 otherwise and on POSIX,
// which has no drives.
std::size_t SourceDriveLength(std::string_view source_argument);

}  // namespace vorna::core::os