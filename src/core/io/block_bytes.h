#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/io/streams.h"

namespace vorna::core {

// Bytes appended in pieces and kept in blocks that never move: memory
// follows the bytes held, with none of the copying, nor the moment of twice
// the size, that one growing buffer costs. A piece never spans two blocks.
class BlockBytes {
 public:
  // Blocks grow with what is held, from kFirstBlock up to kLargestBlock;
  // a larger piece gets a block of its own size.
  static constexpr std::size_t kFirstBlock = 4 * 1024;
  static constexpr std::size_t kLargestBlock = 1024 * 1024;

  void Append(ByteView piece);

  std::uint64_t size() const { return size_; }

  // Hands every byte to `sink` in order, one write per block; returns the
  // sink's first error.
  Error WriteTo(IWriter& sink) const;

 private:
  struct Block {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t capacity = 0;
    std::size_t used = 0;
  };

  std::vector<Block> blocks_;
  std::uint64_t size_ = 0;
};

}  // namespace vorna::core
