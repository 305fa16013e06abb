#pragma once

#include <cstddef>
#include <vector>

#include "core/io/streams.h"

namespace vorna::core {

// Collects small writes and hands them to `out` in large pieces, so that a
// stream of small records costs one system call per buffer, not per record.
// After an error every later call returns it again; nothing more is written.
class BufferedWriter final : public IWriter {
 public:
  static constexpr std::size_t kDefaultCapacity = 256 * 1024;

  explicit BufferedWriter(IWriter& out, std::size_t capacity = kDefaultCapacity);

  IoResult Write(ByteView data) override;

  // Hands every held byte to `out`.
  Error Flush();

 private:
  IWriter& out_;
  std::vector<std::uint8_t> buffer_;
  std::size_t used_ = 0;
  Error error_;
};

}  // namespace vorna::core