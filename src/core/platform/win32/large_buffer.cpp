// Large blocks as plain memory: Windows gives large pages only to accounts
// holding a privilege that programs cannot count on.

#include "core/platform/large_buffer.h"

#include <cstdlib>
#include <new>

namespace vorna::core::os {

LargeBuffer::LargeBuffer(std::size_t size)
    : bytes_(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size))) {
  if (!bytes_) throw std::bad_alloc();
}

void LargeBuffer::Release::operator()(std::uint8_t* bytes) const { std::free(bytes); }

}  // namespace vorna::core::os
