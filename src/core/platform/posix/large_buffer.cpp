// Large blocks backed by transparent huge pages where the kernel offers
// them on request.

#include "core/platform/large_buffer.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace vorna::core::os {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

}  // namespace

LargeBuffer::LargeBuffer(std::size_t size) {
  // A smaller block would waste more than half a huge page; a size that
  // would wrap when rounded up cannot be had anyway.
  if (size < kHugePage / 2 || size > SIZE_MAX - kHugePage) {
    bytes_.reset(static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size)));
  } else {
    const std::size_t rounded = (size + kHugePage - 1) / kHugePage * kHugePage;
    void* block = nullptr;
    if (posix_memalign(&block, kHugePage, rounded) == 0) {
      bytes_.reset(static_cast<std::uint8_t*>(block));
      // Only advice: without huge pages the block works all the same.
      static_cast<void>(madvise(block, rounded, MADV_HUGEPAGE));
    }
  }
  if (!bytes_) throw std::bad_alloc();
}

void LargeBuffer::Release::operator()(std::uint8_t* bytes) const { std::free(bytes); }

}  // namespace vorna::core::os
