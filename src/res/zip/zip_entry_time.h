#pragma once

// An entry's modification time from what a central directory header holds:
// the MS-DOS date and time fields and the time extra fields other writers
// add (extended timestamp, NTFS, Unix).

#include <cstdint>
#include <optional>

#include "core/io/streams.h"
#include "core/platform/file_info.h"
#include "core/time/zoned_time.h"

namespace vorna::res::zip {

// Without `instant`: the MS-DOS fields read as a UTC wall-clock time, at
// offset 0. Fields out of their range carry over as on a calendar: month 0
// is December of the year before, day 0 the last day of the month before,
// hour 24 the next day.
// With `instant`: that instant, at the offset the MS-DOS reading differs
// from it by, rounded to the nearest quarter hour (a half going away from
// zero); offset 0 when that lies outside -12 h to +14 h or when both MS-DOS
// fields are 0.
core::ZonedTime ModificationTime(std::uint16_t dos_time, std::uint16_t dos_date,
                                 std::optional<core::Instant> instant);

// The modification instant of an extended-timestamp field's data, or none
// when the field is too short or its flags say it holds no modification
// time.
std::optional<core::Instant> ExtendedTimestampInstant(core::ByteView data);

// The modification instant of an NTFS field's data, from its first
// attribute that holds the three times; none when no attribute does.
std::optional<core::Instant> NtfsInstant(core::ByteView data);

// The modification instant of a Unix field's data (either of its two ids),
// or none when the field is shorter than its two times.
std::optional<core::Instant> UnixInstant(core::ByteView data);

}  // namespace vorna::res::zip