#include "core/threads/worker_threads.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace vorna::core {

std::optional<unsigned> ParseThreadCount(std::string_view text) {
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return std::nullopt;
  unsigned count = 0;
  const std::from_chars_result parsed =
      std::from_chars(text.data(), text.data() + text.size(), count);
  // The text is digits only, so the one failure is a number too large to
  // hold, which is more than the cap.
  if (parsed.ec == std::errc::result_out_of_range) return kMaxWorkerThreads;
  if (count == 0) return std::nullopt;
  return std::min(count, kMaxWorkerThreads);
}

namespace {

// The value of VORNA_PACK_THREADS; nothing when it is unset. The value is
// meant to be plain ASCII digits, so the C library's narrow view of the
// environment serves on every platform.
std::optional<std::string_view> SettingText() {
  const char* value = std::getenv(kWorkerThreadsVariable);
  if (value == nullptr) return std::nullopt;
  return value;
}

}  // namespace

std::optional<unsigned> WorkerThreadsSetting() {
  const std::optional<std::string_view> text = SettingText();
  if (!text) return std::nullopt;
  return ParseThreadCount(*text);
}

std::optional<std::string> IgnoredWorkerThreadsSetting() {
  const std::optional<std::string_view> text = SettingText();
  if (!text || text->empty() || ParseThreadCount(*text)) return std::nullopt;
  return std::string(*text);
}

unsigned ThreadsToStart(unsigned threads) { return threads > 1 ? threads : 0; }

}  // namespace vorna::core