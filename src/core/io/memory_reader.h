#pragma once

#include <algorithm>
#include <cstring>

#include "core/io/streams.h"

namespace vorna::core {

// Reads the bytes of a buffer the caller keeps alive, front to back. Once
// every byte has been delivered each read reports Error::Eof().
class MemoryReader final : public IReader {
 public:
  explicit MemoryReader(ByteView data) : data_(data) {}

  IoResult Read(MutableByteView buffer) override {
    if (position_ == data_.size()) return {0, Error::Eof()};
    const std::size_t n = std::min(buffer.size(), data_.size() - position_);
    if (n > 0) std::memcpy(buffer.data(), data_.data() + position_, n);
    position_ += n;
    return {n, {}};
  }

 private:
  ByteView data_;
  std::size_t position_ = 0;
};

}  // namespace vorna::core