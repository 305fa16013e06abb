#pragma once

// The stream roles an application meets: a source the library reads a pack
// from (IReaderAt), and an entry's content read as a stream (IReader).
//
//   class AssetSource final : public vorna::IReaderAt {   // a pack inside a container
//    public:
//     vorna::IoResult ReadAt(vorna::MutableByteView buffer, std::int64_t offset) override;
//   };

#include <cstddef>
#include <cstdint>

#include <vorna-pack/bytes.h>
#include <vorna-pack/error.h>

namespace vorna {

// Outcome of a read or write: the number of bytes moved, then the error.
struct IoResult {
  std::size_t count = 0;
  Error error;
};

// Reads bytes into `buffer`. The end of the data is reported as Error::Eof(),
// possibly together with a final count above zero.
class IReader {
 public:
  virtual ~IReader() = default;
  virtual IoResult Read(MutableByteView buffer) = 0;
};

// Reads at an absolute offset without moving any position. A read that
// delivers fewer bytes than asked always reports an error: Error::Eof() at
// the end of the data, or the failure that stopped it.
class IReaderAt {
 public:
  virtual ~IReaderAt() = default;
  virtual IoResult ReadAt(MutableByteView buffer, std::int64_t offset) = 0;
};

}  // namespace vorna
