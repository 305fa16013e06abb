#include "res/zip/zip_entry_time.h"

#include "core/io/little_endian.h"
#include "core/time/civil_date.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// The MS-DOS date and time read as a UTC wall-clock time, in seconds since
// 1970. Fields out of their range carry over as on a calendar: month 0 is
// December of the year before, day 0 the last day of the month before,
// hour 24 the next day.
std::int64_t DosToUnixSeconds(std::uint16_t time, std::uint16_t date) {
  const std::int64_t days =
      core::DaysFromCivil(1980 + (date >> 9), (date >> 5) & 0x0F, date & 0x1F);
  return days * kSecondsPerDay + (time >> 11) * 3600 + ((time >> 5) & 0x3F) * 60 + (time & 0x1F) * 2;
}

// The UTC offset that the wall-clock reading `wall` of `instant` suggests:
// their difference rounded to the nearest quarter hour, a half going away
// from zero, or 0 when that lies outside -12 h to +14 h.
std::int32_t OffsetEstimate(std::int64_t wall, core::Instant instant) {
  constexpr std::int64_t kQuarterHour = 15 * 60;
  constexpr std::int64_t kLowest = -12 * 3600;
  constexpr std::int64_t kHighest = 14 * 3600;
  constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

  const std::int64_t seconds = wall - instant.seconds;
  // Far off, the rounding cannot bring it back into range; this also keeps
  // the nanosecond sums below from overflowing.
  if (seconds < kLowest - kQuarterHour || seconds > kHighest + kQuarterHour) return 0;

  const std::int64_t nanos = seconds * kNanosPerSecond - instant.nanos;
  const std::int64_t quarter = kQuarterHour * kNanosPerSecond;
  std::int64_t quarters = nanos / quarter;
  const std::int64_t rest = nanos % quarter;
  if (2 * (rest < 0 ? -rest : rest) >= quarter) quarters += nanos < 0 ? -1 : 1;
  const std::int64_t offset = quarters * kQuarterHour;
  if (offset < kLowest || offset > kHighest) return 0;
  return static_cast<std::int32_t>(offset);
}

// 100-nanosecond ticks since 1601-01-01 00:00:00 UTC as an instant. The
// count is signed, as it always was read here, and every count converts
// exactly: the extremes lie about 29,000 years from 1601, well within an
// instant. The remainder comes from %, not from ticks - seconds * 10^7,
// which overflows for the lowest counts.
core::Instant FromNtfsTicks(std::int64_t ticks) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSeconds1601To1970 = 11'644'473'600;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {  // before 1601: round the second toward the past
    seconds -= 1;
    rest += kTicksPerSecond;
  }
  return {seconds - kSeconds1601To1970, static_cast<std::int32_t>(rest * 100)};
}

}  // namespace

core::ZonedTime ModificationTime(std::uint16_t dos_time, std::uint16_t dos_date,
                                 std::optional<core::Instant> instant) {
  const std::int64_t wall = DosToUnixSeconds(dos_time, dos_date);
  if (!instant) return {{wall, 0}, 0};
  core::ZonedTime modified{*instant, 0};
  if (dos_time != 0 || dos_date != 0) modified.utc_offset = OffsetEstimate(wall, *instant);
  return modified;
}

std::optional<core::Instant> ExtendedTimestampInstant(core::ByteView data) {
  core::le::Reader field(data);
  if (data.size() < kExtendedTimestampDataSize) return std::nullopt;
  if ((field.Bytes(1)[0] & kExtendedTimestampHasModTime) == 0) return std::nullopt;
  return core::Instant{field.U32(), 0};
}

std::optional<core::Instant> NtfsInstant(core::ByteView data) {
  core::le::Reader field(data);
  field.Skip(4);  // reserved
  while (field.ok() && field.remaining() >= kExtraHeaderSize) {
    const std::uint16_t tag = field.U16();
    const std::uint16_t size = field.U16();
    if (size > field.remaining()) break;
    if (tag == kNtfsTimesTag && size == kNtfsTimesSize) return FromNtfsTicks(field.I64());
    field.Skip(size);
  }
  return std::nullopt;
}

std::optional<core::Instant> UnixInstant(core::ByteView data) {
  if (data.size() < 8) return std::nullopt;
  core::le::Reader field(data);
  field.Skip(4);  // access time
  return core::Instant{field.U32(), 0};
}

}  // namespace vorna::res::zip