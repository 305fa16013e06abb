#include "core/time/civil_date.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vorna::core {
namespace {

struct DateCase {
  std::int64_t days;
  CivilDate date;
};

// Around the epoch, leap days of a century rule and its exception, and
// years far outside any calendar library's range.
const DateCase kDates[] = {
    {0, {1970, 1, 1}},
    {-1, {1969, 12, 31}},
    {59, {1970, 3, 1}},
    {11'016, {2000, 2, 29}},
    {-25'508, {1900, 3, 1}},          // 1900 has no 29 February
    {-135'081, {1600, 2, 29}},
    {-719'468, {0, 3, 1}},
    {-719'469, {0, 2, 29}},           // year 0 is a leap year
    {49'710, {2106, 2, 7}},           // past 32-bit seconds
    {2'932'896, {9999, 12, 31}},
    {3'652'425'000, {10'001'970, 1, 1}},
    {-3'652'425'001, {-9'998'031, 12, 31}},
};

// Each row is checked in both directions. The far rows rest on 400 years having 146,097 days:
// 25,000 such cycles make 3,652,425,000 days, which is exactly 10,000,000 years after 1970.
TEST(CivilDate, DaysAndDatesConvertBothWays) {
  for (const DateCase& c : kDates) {
    const CivilDate date = CivilFromDays(c.days);
    EXPECT_EQ(date.year, c.date.year) << c.days;
    EXPECT_EQ(date.month, c.date.month) << c.days;
    EXPECT_EQ(date.day, c.date.day) << c.days;
    EXPECT_EQ(DaysFromCivil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
  }
}

// Month 15 of 1980 is 12 + 3, so March 1981. Day 0 is the day before the first. February 1980 has
// 29 days, so its day 31 runs two days over, to 2 March.
TEST(CivilDate, MonthsAndDaysOutOfRangeCarryOver) {
  const std::int64_t new_year_1980 = DaysFromCivil(1980, 1, 1);
  EXPECT_EQ(DaysFromCivil(1980, 0, 1), DaysFromCivil(1979, 12, 1));
  EXPECT_EQ(DaysFromCivil(1980, 13, 1), DaysFromCivil(1981, 1, 1));
  EXPECT_EQ(DaysFromCivil(1980, 15, 31), DaysFromCivil(1981, 3, 31));
  EXPECT_EQ(DaysFromCivil(1980, 1, 0), new_year_1980 - 1);
  EXPECT_EQ(DaysFromCivil(1980, 2, 31), DaysFromCivil(1980, 3, 2));  // 1980 is a leap year
}

// Adding the offset straight to the seconds would overflow in the last two rows. For kMin,
// division rounds toward zero and leaves a negative remainder, so the day is one lower than the
// quotient; the offset of a full day takes off another, hence the -2. The second of the day stays
// within 0 to 86,399.
TEST(WallClockAt, AppliesTheOffsetAcrossDaysWithoutOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t seconds;
    std::int32_t offset;
    WallClock wall;
  } cases[] = {
      {0, 0, {0, 0}},
      {-1, 0, {-1, 86'399}},
      {86'399, 1, {1, 0}},
      {0, -1, {-1, 86'399}},
      {3600, 14 * 3600, {0, 15 * 3600}},
      {kMax, 86'400, {kMax / 86'400 + 1, kMax % 86'400}},
      {kMin, -86'400, {kMin / 86'400 - 2, 86'400 + kMin % 86'400}},
  };
  for (const auto& c : cases) {
    const WallClock wall = WallClockAt(c.seconds, c.offset);
    EXPECT_EQ(wall.days, c.wall.days) << c.seconds << " " << c.offset;
    EXPECT_EQ(wall.second_of_day, c.wall.second_of_day) << c.seconds << " " << c.offset;
  }
}

}  // namespace
}  // namespace vorna::core