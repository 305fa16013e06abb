#include "core/time/civil_date.h"

namespace vorna::core {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;
constexpr std::int64_t kDaysPerEra = 146'097;  // the calendar repeats every 400 years
constexpr std::int64_t kDays0000To1970 = 719'468;  // from 0000-03-01

// a / b rounded toward negative infinity, for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

}  // namespace

// Years are counted from March, so that the leap day ends a year and an era
// of 400 years.
CivilDate CivilFromDays(std::int64_t days) {
  days += kDays0000To1970;
  const std::int64_t era = FloorDiv(days, kDaysPerEra);
  const std::int64_t day_of_era = days - era * kDaysPerEra;  // [0, 146096]
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // [0, 365]
  const std::int64_t march_month = (5 * day_of_year + 2) / 153;                // [0, 11]
  const std::int64_t day = day_of_year - (153 * march_month + 2) / 5 + 1;
  const std::int64_t month = march_month < 10 ? march_month + 3 : march_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t years_carried = FloorDiv(month - 1, 12);
  year += years_carried;
  month -= years_carried * 12;  // now 1 to 12
  if (month <= 2) --year;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * kDaysPerEra + day_of_era - kDays0000To1970;
}

WallClock WallClockAt(std::int64_t seconds, std::int32_t utc_offset) {
  // Quotient and remainder rather than days * kSecondsPerDay, which leaves
  // the range of std::int64_t for the earliest instants.
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t second_of_day = seconds % kSecondsPerDay + utc_offset;
  const std::int64_t day_shift = FloorDiv(second_of_day, kSecondsPerDay);
  days += day_shift;
  second_of_day -= day_shift * kSecondsPerDay;
  return {days, second_of_day};
}

}  // namespace vorna::core