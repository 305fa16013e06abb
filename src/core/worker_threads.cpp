#include "core/worker_threads.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace core {

std::optional<unsigned> ParseThreadCount(std::string_view text) {
  unsigned count = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, count);
  if (error != std::errc() || stop != end || count == 0) return std::nullopt;
  return std::min(count, kMaxWorkerThreads);
}

std::optional<unsigned> WorkerThreadsSetting() {
  // The value is plain ASCII digits, so the C library's narrow view of the
  // environment serves on every platform.
  const char* value = std::getenv(kWorkerThreadsVariable);
  if (value == nullptr) return std::nullopt;
  return ParseThreadCount(value);
}

unsigned WorkerThreadsAtMost(unsigned preferred) {
  const unsigned bound = WorkerThreadsSetting().value_or(kMaxWorkerThreads);
  return std::clamp(preferred, 1u, bound);
}

unsigned ThreadsToStart(unsigned threads) { return threads > 1 ? threads : 0; }

}  // namespace core
