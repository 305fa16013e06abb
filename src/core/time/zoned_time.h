#pragma once

#include <cstdint>

#include "core/platform/file_info.h"

namespace vorna::core {

// An instant together with the offset from UTC of the zone it is shown in.
// A default-constructed value is the zero time, 0001-01-01 00:00:00 UTC,
// which stands for "no time".
struct ZonedTime {
  // 0001-01-01 00:00:00 UTC as seconds since 1970-01-01 00:00:00 UTC.
  static constexpr std::int64_t zero_seconds = -62135596800;

  Instant instant{zero_seconds, 0};
  std::int32_t utc_offset = 0;  // seconds east of UTC

  // True for the zero instant, whatever the zone.
  bool IsZero() const { return instant == Instant{zero_seconds, 0}; }
};

}  // namespace vorna::core