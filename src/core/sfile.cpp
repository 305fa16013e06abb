#include "core/sfile.h"

#include <atomic>
#include <random>

#include "core/iohelper.h"
#include "core/memory_reader.h"
#include "core/platform/os.h"

namespace core {
namespace {

constexpr int kDefaultWriteMode =
    os::open_flag::read_write | os::open_flag::create | os::open_flag::truncate;
constexpr unsigned kFilePermissions = 0644;

// Flushes and closes a file lent to a write callback on every way out of it,
// a throw included. Neither result can be reported from a destructor, and
// the write contract ignores both.
class SyncAndCloseOnExit {
 public:
  explicit SyncAndCloseOnExit(os::File& file) : file_(file) {}
  ~SyncAndCloseOnExit() {
    static_cast<void>(file_.Sync());
    static_cast<void>(file_.Close());
  }
  SyncAndCloseOnExit(const SyncAndCloseOnExit&) = delete;
  SyncAndCloseOnExit& operator=(const SyncAndCloseOnExit&) = delete;

 private:
  os::File& file_;
};

// Closes and removes the temporary file of a replacement unless it was
// renamed into place.
class DiscardUnlessKept {
 public:
  DiscardUnlessKept(os::File& file, std::string_view path) : file_(file), path_(path) {}
  ~DiscardUnlessKept() {
    if (kept_) return;
    static_cast<void>(file_.Close());
    static_cast<void>(os::RemoveFile(path_));
  }
  DiscardUnlessKept(const DiscardUnlessKept&) = delete;
  DiscardUnlessKept& operator=(const DiscardUnlessKept&) = delete;

  void Keep() { kept_ = true; }

 private:
  os::File& file_;
  std::string_view path_;
  bool kept_ = false;
};

// An OS error about `temporary` ("operation temporary: message") rewritten
// to name `path`, the file the caller asked for.
Error NamingPath(const Error& error, std::string_view temporary, std::string_view path) {
  const std::string& text = error.message();
  const std::size_t space = text.find(' ');
  if (space == std::string::npos) return error;
  const std::string_view rest = std::string_view(text).substr(space + 1);
  if (!rest.starts_with(temporary) || !rest.substr(temporary.size()).starts_with(": ")) {
    return error;
  }
  return Error::Os(std::string_view(text).substr(0, space), path,
                   rest.substr(temporary.size() + 2));
}

std::string UniqueSuffix() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device seed;
  const std::uint64_t value = (std::uint64_t{seed()} << 32) ^ seed() ^ counter++;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix(16, '0');
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    suffix[i] = kDigits[(value >> (60 - 4 * i)) & 0xF];
  }
  return suffix;
}

// Creates a fresh temporary file beside `path`; its name goes to `temporary`.
// A name already taken is retried with another suffix.
Result<os::File> CreateTemporaryBeside(const std::string& path, std::string& temporary) {
  constexpr int kAttempts = 8;
  constexpr int kMode =
      os::open_flag::read_write | os::open_flag::create | os::open_flag::exclusive;
  Error last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    temporary = path + ".tmp-" + UniqueSuffix();
    auto opened = os::File::Open(temporary, kMode, kFilePermissions);
    if (!opened.error) return opened;
    last = NamingPath(opened.error, temporary, path);
    if (os::Lstat(temporary).error) break;  // not a name clash: retrying is no use
  }
  return {{}, std::move(last)};
}

}  // namespace

Error mkdir(std::string_view path) {
  const std::size_t last = path.rfind('\\');
  if (last == std::string_view::npos || last == 0) return {};
  return os::MakeDirectories(path.substr(0, last));
}

std::int64_t sfile::Size() const {
  auto [info, error] = os::Stat(path_);
  return error ? 0 : info.size;
}

Error sfile::Read(const ReadFn& fn) const {
  auto [file, error] = os::File::OpenRead(path_);
  if (error) return error;
  fn(file);  // the file closes itself on every way out
  return {};
}

Error sfile::WriteWithMode(const WriteFn& fn, int flags) const {
  if (Error e = mkdir(path_)) return e;
  auto [file, error] = os::File::Open(path_, flags == 0 ? kDefaultWriteMode : flags,
                                      kFilePermissions);
  if (error) return error;
  SyncAndCloseOnExit finish(file);
  fn(file);
  return {};
}

Result<std::int64_t> sfile::WriteBytes(ByteView data) const {
  Result<std::int64_t> copied;
  Error error = Write([&](IWriteSeeker& file) {
    MemoryReader reader(data);
    copied = iohelper::Copy(file, reader);
  });
  if (error) return {0, std::move(error)};
  return copied;
}

Result<std::vector<std::uint8_t>> sfile::ReadBytes() const {
  Result<std::vector<std::uint8_t>> content;
  Error error = Read([&](IReadSeeker& file) { content = iohelper::ReadToEnd(file); });
  if (error) return {{}, std::move(error)};
  return content;
}

Error sfile::Replace(const ReplaceFn& fn) const {
  if (Error e = mkdir(path_)) return e;
  if (auto [info, error] = os::Stat(path_); !error && info.is_directory()) {
    return os::IsDirectoryError("open", path_);
  }
  std::string temporary;
  auto [file, error] = CreateTemporaryBeside(path_, temporary);
  if (error) return error;
  DiscardUnlessKept discard(file, temporary);
  if (Error e = fn(file)) return e;
  if (Error e = file.Sync()) return NamingPath(e, temporary, path_);
  if (Error e = file.Close()) return NamingPath(e, temporary, path_);
  if (Error e = os::RenameReplacing(temporary, path_)) return e;
  discard.Keep();
  return {};
}

}  // namespace core
