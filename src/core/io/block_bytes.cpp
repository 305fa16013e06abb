#include "core/io/block_bytes.h"

#include <algorithm>
#include <cstring>

namespace vorna::core {

void BlockBytes::Append(ByteView piece) {
  if (piece.empty()) return;
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < piece.size()) {
    const std::size_t grown =
        static_cast<std::size_t>(std::clamp<std::uint64_t>(size_, kFirstBlock, kLargestBlock));
    const std::size_t capacity = std::max(grown, piece.size());
    blocks_.push_back({std::make_unique_for_overwrite<std::uint8_t[]>(capacity), capacity, 0});
  }
  Block& block = blocks_.back();
  std::memcpy(block.data.get() + block.used, piece.data(), piece.size());
  block.used += piece.size();
  size_ += piece.size();
}

Error BlockBytes::WriteTo(IWriter& sink) const {
  for (const Block& block : blocks_) {
    if (Error e = sink.Write({block.data.get(), block.used}).error) return e;
  }
  return {};
}

}  // namespace vorna::core
