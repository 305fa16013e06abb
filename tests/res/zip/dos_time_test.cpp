#include "res/zip/dos_time.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace vorna::res::zip {
namespace {

constexpr std::int32_t kHour = 3600;

struct DosCase {
  const char* what;
  std::int64_t utc_seconds;
  std::int32_t offset;
  std::uint16_t time;
  std::uint16_t date;
};

TEST(DosDateTime, PacksTheLocalWallClockReading) {
  const DosCase cases[] = {
      // 2024-03-15 02:30:44 UTC read at UTC+8 is 10:30:44 local.
      {"2024-03-15 10:30:44 at UTC+8", 1710469844, 8 * kHour, 0x53D6, 0x586F},
      {"odd second rounds down", 1710469845, 8 * kHour, 0x53D6, 0x586F},
      {"1980-01-01 00:00:00 UTC", 315532800, 0, 0x0000, 0x0021},
      {"2107-12-31 23:59:58 UTC", 4354819198, 0, 0xBF7D, 0xFF9F},
      // A negative offset moves the reading to the previous day.
      {"2024-03-15 02:30:44 UTC at UTC-5", 1710469844, -5 * kHour, 0xABD6, 0x586E},
      // An offset that is not whole hours (UTC+5:45).
      {"2024-03-15 02:30:44 UTC at UTC+5:45", 1710469844, 5 * kHour + 45 * 60, 0x41F6, 0x586F},
      // Years out of range wrap modulo 65,536 instead of being clamped.
      {"1979-12-31 23:59:58 local", 315532798 - 2 * kHour, 2 * kHour, 0xBF7D, 0xFF9F},
      {"2108-01-01 00:00:00 UTC", 4354819200, 0, 0x0000, 0x0021},
      {"1969-12-31 23:59:59 UTC", -1, 0, 0xBF7D, 0xEB9F},
      // A leap day, reached from an instant before 1970.
      {"1968-02-29 12:00:00 UTC", -58017600, 0, 0x6000, 0xE85D},
  };
  for (const DosCase& c : cases) {
    const DosDateTime dos = ToDosDateTime({c.utc_seconds, 0}, c.offset);
    EXPECT_EQ(dos.time, c.time) << c.what;
    EXPECT_EQ(dos.date, c.date) << c.what;
  }
}

TEST(ExtendedTimestamp, IsTheFlooredSecondsModulo2To32) {
  EXPECT_EQ(ToExtendedTimestamp({1710469844, 0}), 1710469844u);
  EXPECT_EQ(ToExtendedTimestamp({1710469844, 999999999}), 1710469844u);
  EXPECT_EQ(ToExtendedTimestamp({-1, 500000000}), 0xFFFFFFFFu);  // 1969-12-31 23:59:59.5
  EXPECT_EQ(ToExtendedTimestamp({4294967296, 0}), 0u);           // 2106-02-07 06:28:16
  EXPECT_EQ(ToExtendedTimestamp({4294967295, 0}), 0xFFFFFFFFu);
}

}  // namespace
}  // namespace vorna::res::zip