#include "res/pack/write/read_ahead.h"

#include <algorithm>
#include <cstring>

namespace vorna::res::pack {

bool ReadAhead::Holds(std::int64_t offset, std::size_t size) const {
  if (offset < block_start_) return false;
  const auto at = static_cast<std::uint64_t>(offset - block_start_);
  return at <= block_size_ && size <= block_size_ - at;
}

void ReadAhead::Load(std::int64_t offset, std::size_t size) {
  block_.resize(kBlock);
  const core::IoResult read =
      source_.ReadAt(core::MutableByteView(block_).first(std::min(size, kBlock)), offset);
  block_start_ = offset;
  block_size_ = read.count;
  block_error_ = read.error;
}

core::IoResult ReadAhead::ReadAt(core::MutableByteView buffer, std::int64_t offset) {
  if (buffer.empty()) return {0, {}};
  if (!Holds(offset, buffer.size())) {
    if (buffer.size() >= kDirect || offset < 0) return source_.ReadAt(buffer, offset);
    const auto block_end = block_start_ + static_cast<std::int64_t>(block_size_);
    const bool onward = offset >= block_start_ &&
                        offset - block_end <= static_cast<std::int64_t>(kBlock);
    Load(offset, std::max(buffer.size(), onward ? kBlock : kSmallBlock));
  }
  const auto at = static_cast<std::size_t>(offset - block_start_);
  const std::size_t n = std::min(buffer.size(), block_size_ - at);
  std::memcpy(buffer.data(), block_.data() + at, n);
  if (n < buffer.size()) return {n, block_error_ ? block_error_ : core::Error::Eof()};
  return {n, {}};
}

}  // namespace vorna::res::pack
