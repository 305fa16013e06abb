#include "res/zip/dos_time.h"

#include "core/time/civil_date.h"

namespace vorna::res::zip {

DosDateTime ToDosDateTime(core::Instant instant, std::int32_t utc_offset_seconds) {
  const core::WallClock wall = core::WallClockAt(instant.seconds, utc_offset_seconds);
  const std::int64_t hour = wall.second_of_day / 3600;
  const std::int64_t minute = wall.second_of_day / 60 % 60;
  const std::int64_t second = wall.second_of_day % 60;
  const core::CivilDate civil = core::CivilFromDays(wall.days);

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

}  // namespace vorna::res::zip