#include "res/zip/zip_entry_time.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

namespace vorna::res::zip {
namespace {

// Other writers store MS-DOS fields out of their range; they are read as a
// calendar would carry them over, never rejected or clamped.
struct CarryCase {
  const char* what;
  std::uint16_t time;
  std::uint16_t date;
  std::int64_t utc_seconds;
};

TEST(ZipEntryTime, DosFieldsOutOfRangeCarryOver) {
  const CarryCase cases[] = {
      {"month 0 is December of the year before: 2023-12-15", 0x0000, 0x580F, 1702598400},
      {"month 15 is March of the next year: 2024-03-01", 0x0000, 0x57E1, 1709251200},
      {"day 0 is the last of the month before, a leap day: 2024-02-29", 0x0000, 0x5860, 1709164800},
      {"February 31 of a common year is 2023-03-03", 0x0000, 0x565F, 1677801600},
      {"hour 31, minute 63, second 62: 2024-03-16 08:04:02", 0xFFFF, 0x586F, 1710576242},
      {"all fields 0 is 1979-11-30", 0x0000, 0x0000, 312768000},
      {"all fields at their maximum is 2108-04-01 08:04:02", 0xFFFF, 0xFFFF, 4362710642},
  };
  for (const CarryCase& c : cases) {
    const core::ZonedTime modified = ModificationTime(c.time, c.date, std::nullopt);
    EXPECT_EQ(modified.instant, (core::Instant{c.utc_seconds, 0})) << c.what;
    EXPECT_EQ(modified.utc_offset, 0) << c.what;
  }
}

}  // namespace
}  // namespace vorna::res::zip