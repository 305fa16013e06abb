#include "res/zip/dos_time.h"

namespace res::zip {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct CivilDate {
  std::int64_t year;
  std::int64_t month;  // 1 to 12
  std::int64_t day;    // 1 to 31
};

// The proleptic Gregorian date `days` after 1970-01-01, for any count of
// days. Counts years from March so that the leap day ends a year.
CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;  // from 0000-03-01
  const std::int64_t era = FloorDiv(days, 146097);
  const std::int64_t day_of_era = days - era * 146097;  // [0, 146096]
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

}  // namespace

DosDateTime ToDosDateTime(core::Instant instant, std::int32_t utc_offset_seconds) {
  // The offset is applied to the second of the day, not to the full count,
  // so that no instant can overflow.
  std::int64_t days = FloorDiv(instant.seconds, kSecondsPerDay);
  std::int64_t second_of_day = instant.seconds - days * kSecondsPerDay + utc_offset_seconds;
  const std::int64_t day_shift = FloorDiv(second_of_day, kSecondsPerDay);
  days += day_shift;
  second_of_day -= day_shift * kSecondsPerDay;

  const std::int64_t hour = second_of_day / 3600;
  const std::int64_t minute = second_of_day / 60 % 60;
  const std::int64_t second = second_of_day % 60;
  const CivilDate civil = CivilFromDays(days);

  // Unsigned arithmetic wraps modulo 2^64, so the low 16 bits are those of
  // the true sum even for years far outside the field's range.
  const auto time = static_cast<std::uint64_t>(second / 2 + 32 * minute + 2048 * hour);
  const auto date = static_cast<std::uint64_t>(civil.day) +
                    32 * static_cast<std::uint64_t>(civil.month) +
                    512 * (static_cast<std::uint64_t>(civil.year) - 1980);
  return {static_cast<std::uint16_t>(time), static_cast<std::uint16_t>(date)};
}

std::uint32_t ToExtendedTimestamp(core::Instant instant) {
  return static_cast<std::uint32_t>(instant.seconds);
}

}  // namespace res::zip
