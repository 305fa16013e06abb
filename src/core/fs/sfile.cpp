#include "core/fs/sfile.h"

#include "core/fs/replacement.h"
#include "core/io/iohelper.h"
#include "core/io/memory_reader.h"
#include "core/platform/os.h"

namespace vorna::core {
namespace {

constexpr int kDefaultWriteMode =
    os::open_flag::read_write | os::open_flag::create | os::open_flag::truncate;
// New files get every read and write permission the umask leaves.
constexpr unsigned kFilePermissions = 0666;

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

}  // namespace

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
  if (Error e = os::MakeParentDirectories(path_)) return e;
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
  auto [replacement, error] = Replacement::Begin(path_);
  if (error) return error;
  if (Error e = fn(replacement.file())) return e;
  return replacement.Commit();
}

}  // namespace vorna::core