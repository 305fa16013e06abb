#pragma once

// Memory for a large block that is filled whole at once, such as a central
// directory read in one piece.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorna::core::os {

// Where the system offers it, a block of 1 MiB or more is backed by huge
// pages of 2 MiB, so that filling it costs a page fault per 2 MiB instead of
// one per 4 KiB; elsewhere it is plain memory. Its bytes start undefined.
class LargeBuffer {
 public:
  LargeBuffer() = default;

  // `size` bytes; throws std::bad_alloc when they cannot be had.
  explicit LargeBuffer(std::size_t size);

  std::uint8_t* data() const { return bytes_.get(); }

 private:
  struct Release {
    void operator()(std::uint8_t* bytes) const;
  };
  std::unique_ptr<std::uint8_t[], Release> bytes_;
};

}  // namespace vorna::core::os
