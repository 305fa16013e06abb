// The time-zone offsets on Windows, which come from rules the OS layer
// fetches once per year: they must be what the system's own rules for the
// year of each instant give, whatever order the years are asked in.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/platform/os.h"

namespace vorna::core::os {
namespace {

constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t TicksOf(const FILETIME& time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// The offset at `unix_seconds`, asked of the system afresh.
std::int32_t SystemOffsetAt(std::int64_t unix_seconds) {
  const auto ticks = static_cast<std::uint64_t>(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  const FILETIME utc_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  EXPECT_TRUE(::FileTimeToSystemTime(&utc_time, &utc));
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  EXPECT_NE(::GetDynamicTimeZoneInformation(&zone), TIME_ZONE_ID_INVALID);
  TIME_ZONE_INFORMATION rules{};
  EXPECT_TRUE(::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules));
  SYSTEMTIME local{};
  EXPECT_TRUE(::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local));
  FILETIME local_time{};
  EXPECT_TRUE(::SystemTimeToFileTime(&local, &local_time));
  return static_cast<std::int32_t>((TicksOf(local_time) - TicksOf(utc_time)) / kTicksPerSecond);
}

TEST(OsZoneRules, OffsetsAreTheSystemsForEachYearInAnyOrder) {
  constexpr std::int64_t kDay = 86400;
  std::vector<std::int64_t> instants;
  // Years asked late first and early after, each at every season and
  // twice, so that the rules of one year never stand in for another's.
  for (int round = 0; round < 2; ++round) {
    for (std::int64_t year = 2040; year >= 1971; year -= 3) {
      const std::int64_t start = (year - 1970) * 365 * kDay;
      for (std::int64_t day = 10; day < 365; day += 30) instants.push_back(start + day * kDay);
    }
  }
  for (const std::int64_t at : instants) EXPECT_EQ(UtcOffsetAt(at), SystemOffsetAt(at)) << at;
}

}  // namespace
}  // namespace vorna::core::os
