#include "res/pack/compression_threads.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "core/platform/os.h"

namespace res::pack {

std::optional<unsigned> ParseThreadCount(std::string_view text) {
  unsigned count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end || count == 0) return std::nullopt;
  return std::min(count, kMaxCompressionThreads);
}

unsigned CompressionThreads() {
  // The value is plain ASCII digits, so the C library's narrow view of the
  // environment serves on every platform.
  if (const char* value = std::getenv(kThreadsVariable)) {
    if (const std::optional<unsigned> count = ParseThreadCount(value)) return *count;
  }
  return std::min(core::os::ProcessorCount(), kMaxCompressionThreads);
}

}  // namespace res::pack
