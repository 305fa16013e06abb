#pragma once

#include <cstddef>
#include <cstdint>
#include <vorna-pack/bytes.h>

#include "core/error.h"

namespace vorna::core {

using vorna::ByteView;
using vorna::MutableByteView;

// Outcome of a read or write: the number of bytes moved, then the error.
struct IoResult {
  std::size_t count = 0;
  Error error;
};

// Writes bytes. A count below the size of `data` always comes with an error.
class IWriter {
 public:
  virtual ~IWriter() = default;
  virtual IoResult Write(ByteView data) = 0;
};

// Reads bytes into `buffer`. The end of the data is reported as Error::Eof(),
// possibly together with a final count above zero.
class IReader {
 public:
  virtual ~IReader() = default;
  virtual IoResult Read(MutableByteView buffer) = 0;
};

// Reads at an absolute offset without moving any position. A read that
// delivers fewer bytes than asked always reports an error (Eof at the end).
class IReaderAt {
 public:
  virtual ~IReaderAt() = default;
  virtual IoResult ReadAt(MutableByteView buffer, std::int64_t offset) = 0;
};

enum class Whence { begin, current, end };

class ISeeker {
 public:
  virtual ~ISeeker() = default;
  virtual Result<std::int64_t> Seek(std::int64_t offset, Whence whence) = 0;
};

class IReadSeeker : public virtual IReader, public virtual ISeeker {};
class IWriteSeeker : public virtual IWriter, public virtual ISeeker {};

}  // namespace vorna::core