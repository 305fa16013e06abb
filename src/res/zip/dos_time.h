#pragma once

// Entry times as the ZIP records store them.

#include <cstdint>

#include "core/platform/file_info.h"

namespace vorna::res::zip {

// An MS-DOS time and date pair.
struct DosDateTime {
  std::uint16_t time = 0;  // second / 2 + 32 * minute + 2048 * hour
  std::uint16_t date = 0;  // day + 32 * month + 512 * (year - 1980)

  friend bool operator==(const DosDateTime&, const DosDateTime&) = default;
};

// The MS-DOS time and date of the wall-clock reading of `instant` in a zone
// `utc_offset_seconds` east of UTC. Years outside 1980 to 2107 are not
// clamped: each sum is taken modulo 65,536, so 1979-12-31 gives the date
// 0xFF9F and 2108-01-01 gives 0x0021.
DosDateTime ToDosDateTime(core::Instant instant, std::int32_t utc_offset_seconds);

// The extended-timestamp value of `instant`: its whole seconds since
// 1970-01-01 00:00:00 UTC (already rounded toward the past) modulo 2^32.
std::uint32_t ToExtendedTimestamp(core::Instant instant);

}  // namespace vorna::res::zip