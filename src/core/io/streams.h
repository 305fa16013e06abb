#pragma once

// The stream roles inside the libraries: the public readers, and the
// writers and seekers that only the libraries and the tool use.

#include <cstdint>

#include "vorna-pack/bytes.h"
#include "vorna-pack/streams.h"

#include "core/error.h"

namespace vorna::core {

using vorna::ByteView;
using vorna::IoResult;
using vorna::IReader;
using vorna::IReaderAt;
using vorna::MutableByteView;

// Writes bytes. A count below the size of `data` always comes with an error.
class IWriter {
 public:
  virtual ~IWriter() = default;
  virtual IoResult Write(ByteView data) = 0;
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
