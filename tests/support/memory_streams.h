#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/io/streams.h"

namespace vorna::test {

// A file held in memory, read at offsets. A read that runs past the end
// delivers what there is and reports Eof, as a file does. Counts its reads,
// which may come from several threads at once.
class MemorySource : public core::IReaderAt {
 public:
  explicit MemorySource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    ++reads;
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size()) {
      return {0, core::Error::Eof()};
    }
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + at, n);
    return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
  }

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

  std::atomic<int> reads = 0;

 private:
  std::vector<std::uint8_t> bytes_;
};

// Keeps everything written to it.
class MemoryWriter : public core::IWriter {
 public:
  core::IoResult Write(core::ByteView data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return {data.size(), {}};
  }

  std::vector<std::uint8_t> bytes;
};

}  // namespace vorna::test
