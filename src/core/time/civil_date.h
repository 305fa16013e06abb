#pragma once

// Days to and from dates of the proleptic Gregorian calendar, for any count
// that fits an instant: years far outside <chrono>'s range of ±32767 occur
// in the seconds an instant can hold and in the wrapping date fields of
// archives, so the arithmetic is done on 64-bit integers here.

#include <cstdint>

namespace vorna::core {

struct CivilDate {
  std::int64_t year;
  std::int64_t month;  // 1 to 12
  std::int64_t day;    // 1 to 31
};

// The date `days` days after 1970-01-01.
CivilDate CivilFromDays(std::int64_t days);

// Days from 1970-01-01 to the given date. Months and days outside their
// range carry over as on a calendar: month 0 is December of the year
// before, month 13 January of the year after, day 0 the last day of the
// month before.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// A wall-clock reading: days since 1970-01-01 and the second of that day.
struct WallClock {
  std::int64_t days;
  std::int64_t second_of_day;  // 0 to 86399
};

// What a clock `utc_offset` seconds east of UTC shows at `seconds` since
// 1970-01-01 00:00:00 UTC. The offset is applied to the second of the day,
// not to the full count, so that no instant can overflow.
WallClock WallClockAt(std::int64_t seconds, std::int32_t utc_offset);

}  // namespace vorna::core