#pragma once

// Positioned reads of the previous pack in large blocks: a re-pack reads the
// data of the entries it takes in pack order, so a run of small entries
// costs one read rather than one each.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/io/streams.h"

namespace vorna::res::pack {

// Serves positioned reads of `source` from a block read ahead of them. A
// read the block does not hold loads a new block from the read's offset
// on: kBlock bytes where the reads go front to back (the read begins after
// the block's start and no more than kBlock beyond its end), else only
// kSmallBlock, so that reads in another order do not each cost a large one.
// A read of at least kDirect bytes that the block does not hold goes to the
// source as it is. A block holds what the source delivered, up to its end;
// only a read that asks for more reports the source's error.
//
// For one thread; `source` must outlive it. A source that changes meanwhile
// gives its old bytes for as long as a block holds them.
class ReadAhead final : public core::IReaderAt {
 public:
  static constexpr std::size_t kBlock = 1024 * 1024;
  static constexpr std::size_t kSmallBlock = 64 * 1024;
  static constexpr std::size_t kDirect = kBlock / 2;

  explicit ReadAhead(core::IReaderAt& source) : source_(source) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override;

 private:
  // Whether the block holds all of [offset, offset + size).
  bool Holds(std::int64_t offset, std::size_t size) const;
  void Load(std::int64_t offset, std::size_t size);

  core::IReaderAt& source_;
  std::vector<std::uint8_t> block_;
  std::int64_t block_start_ = 0;
  std::size_t block_size_ = 0;  // bytes of block_ the source delivered
  core::Error block_error_;     // what the source reported at the block's end
};

}  // namespace vorna::res::pack
