#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/io/streams.h"

namespace vorna::core {

// Reads the bytes of a buffer the caller keeps alive at any offset. A read
// that runs past the end delivers the bytes there are and reports
// Error::Eof(), as a file does. It keeps no position, so reads from several
// threads at once are safe.
class MemoryReaderAt final : public IReaderAt {
 public:
  explicit MemoryReaderAt(ByteView data) : data_(data) {}

  std::int64_t size() const { return static_cast<std::int64_t>(data_.size()); }

  IoResult ReadAt(MutableByteView buffer, std::int64_t offset) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > data_.size()) return {0, Error::Eof()};
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(buffer.size(), data_.size() - at);
    if (n > 0) std::memcpy(buffer.data(), data_.data() + at, n);
    return {n, n < buffer.size() ? Error::Eof() : Error()};
  }

 private:
  ByteView data_;
};

}  // namespace vorna::core