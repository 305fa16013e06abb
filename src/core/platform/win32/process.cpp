// The process: its executable, the clock and zone, the console, arguments and processors.

#include "core/platform/win32/support.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <map>
#include <optional>
#include <thread>

#include "core/platform/command_line.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core::os {

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {{}, LastError("locate", "executable")};
    // A full buffer means the name may have been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return {NarrowLenient(buffer), {}};
}

Instant Now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return InstantOf(now);
}

namespace {

// The local zone's rules for each year asked about, fetched from the system
// once: that takes several registry reads, and the packer asks for the
// offset of every file it packs. The zone is the one the process found
// when it first asked.
class ZoneRules {
 public:
  // The rules for `year`, or nothing where the system has none.
  std::optional<TIME_ZONE_INFORMATION> ForYear(WORD year) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    if (!zone_) {
      DYNAMIC_TIME_ZONE_INFORMATION zone{};
      zone_valid_ = ::GetDynamicTimeZoneInformation(&zone) != TIME_ZONE_ID_INVALID;
      zone_ = zone;
    }
    auto [at, added] = years_.try_emplace(year);
    if (added && zone_valid_) {
      TIME_ZONE_INFORMATION rules{};
      if (::GetTimeZoneInformationForYear(year, &*zone_, &rules)) at->second = rules;
    }
    return at->second;
  }

 private:
  Mutex mutex_;
  std::optional<DYNAMIC_TIME_ZONE_INFORMATION> zone_ GUARDED_BY(mutex_);
  bool zone_valid_ GUARDED_BY(mutex_) = false;
  std::map<WORD, std::optional<TIME_ZONE_INFORMATION>> years_ GUARDED_BY(mutex_);
};

}  // namespace

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  // The zone's own rules for the year of the instant decide, including
  // historic daylight-saving changes the C runtime knows nothing of.
  constexpr std::int64_t kLatest = (INT64_MAX - kUnixEpochTicks) / kTicksPerSecond;
  if (unix_seconds < -kUnixEpochTicks / kTicksPerSecond || unix_seconds > kLatest) return 0;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  const FILETIME utc_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utc_time, &utc)) return 0;
  static ZoneRules zone;
  const std::optional<TIME_ZONE_INFORMATION> rules = zone.ForYear(utc.wYear);
  if (!rules) return 0;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&*rules, &utc, &local)) return 0;
  FILETIME local_time{};
  if (!::SystemTimeToFileTime(&local, &local_time)) return 0;
  return static_cast<std::int32_t>((TicksOf(local_time) - TicksOf(utc_time)) / kTicksPerSecond);
}

Error PrepareProcess() {
  // A parent may pass a handle value that is not open in this process (one
  // it forgot to make inheritable, or one it closed). Handle values are
  // reused, so a file opened later could get it and take the console
  // output; without a handle nothing is written at all. A detached process
  // has no handles here, which WriteError already allows for.
  for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE) {
      ::SetStdHandle(id, nullptr);
    }
  }
  return {};
}

void WriteError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 through its wide output, whatever its code page.
    const std::wstring wide = WidenLenient(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      std::size_t chunk = std::min<std::size_t>(wide.size() - done, 8192);
      // Never split a surrogate pair between two calls.
      if (chunk < wide.size() - done && IS_HIGH_SURROGATE(wide[done + chunk - 1])) --chunk;
      DWORD n = 0;
      if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(chunk), &n, nullptr) ||
          n == 0) {
        return;
      }
      done += n;
    }
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, text.data() + done, TransferSize(text.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

Error WriteOutput(ByteView data) {
  // WriteFile moves bytes as they are, unlike the C runtime's text mode.
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return WinError("write", "standard output", ERROR_INVALID_HANDLE);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, data.data() + done, TransferSize(data.size() - done), &n, nullptr)) {
      return LastError("write", "standard output");
    }
    done += n;
  }
  return {};
}

std::vector<std::string> Arguments(int, char**) {
  // The C runtime's argv went through the ANSI code page; the wide command
  // line did not.
  return SplitCommandLine(NarrowLenient(::GetCommandLineW()));
}

unsigned ProcessorCount() {
  // The affinity mask covers the processor group the process runs in; it is
  // empty when the process spans several groups, and the count of all
  // processors then stands.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(process_mask));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace vorna::core::os