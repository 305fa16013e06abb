#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "core/platform/os.h"

namespace vorna::core {

// A file named by its path. The value is nothing but the path text: it holds
// no open handle between operations. Reads and writes are callback
// operations that open the file, lend the stream to the callback and close
// the file on every way out, also when the callback throws.
class sfile {
 public:
  using ReadFn = std::function<void(IReadSeeker&)>;
  using WriteFn = std::function<void(IWriteSeeker&)>;
  using ReplaceFn = std::function<Error(os::File&)>;

  explicit sfile(std::string path) : path_(std::move(path)) {}

  const std::string& path() const { return path_; }

  // Size in bytes, following links; 0 when the status cannot be taken.
  std::int64_t Size() const;

  // Opens the file read-only and lends it to `fn`. Returns only the open
  // error; `fn` is then not called.
  Error Read(const ReadFn& fn) const;

  // Makes the parent directories, opens the file with the OR of `flags`
  // (read-write, create, truncate when that is 0) and permissions 0666 less
  // the umask, and lends it to `fn`. Afterwards the file is flushed to
  // stable storage and closed, whatever way `fn` left; those results are
  // ignored. Returns the directory or open error only; `fn` is then not
  // called.
  template <typename... Flags>
    requires(std::same_as<Flags, int> && ...)
  Error Write(const WriteFn& fn, Flags... flags) const {
    return WriteWithMode(fn, (0 | ... | flags));
  }

  // Writes `data` as the whole new content. Returns the number of bytes
  // written and the copy's error, or 0 and the error of Write when the file
  // could not be made.
  Result<std::int64_t> WriteBytes(ByteView data) const;

  // The whole content. An open or read error comes back with the bytes read
  // before it.
  Result<std::vector<std::uint8_t>> ReadBytes() const;

  // Replaces the file atomically: `fn` writes the new content into a new
  // file that has no name there yet (Replacement), which is flushed, closed
  // and put in place of the path only when `fn` returned no error. On any
  // failure, a throw from `fn` included, the new file is removed and an
  // earlier file at the path stays untouched. Errors name the path, never a
  // temporary file.
  Error Replace(const ReplaceFn& fn) const;

 private:
  Error WriteWithMode(const WriteFn& fn, int flags) const;

  std::string path_;
};

}  // namespace vorna::core