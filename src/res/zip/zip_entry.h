#pragma once

#include <cstdint>
#include <string_view>

#include "core/time/zoned_time.h"

namespace vorna::res::zip {

// An entry's modification time: the instant with the fixed UTC offset the
// archive's MS-DOS fields suggest (see ZipEntry::modified).
using ZonedTime = core::ZonedTime;

// One entry as the central directory describes it, decoded when it is asked
// for.
struct ZipEntry {
  // The stored bytes, NUL bytes and all, followed by a NUL byte. They lie in
  // the reader's directory and stay valid as long as the reader does.
  std::string_view name;
  // Without a time extra field: the MS-DOS fields read as UTC. With one: its
  // instant, shown at the offset the MS-DOS fields differ from it by
  // (rounded to 15 minutes; UTC when out of range or both fields are 0).
  ZonedTime modified;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;    // zip64 value when the field says so
  std::uint64_t uncompressed_size = 0;  // likewise
  std::uint32_t external_attributes = 0;
  // The local header's offset in the source, the archive's base offset
  // already added. Offsets that fit no source are kept as INT64_MAX.
  std::int64_t local_header_offset = 0;
  // Where the entry's compressed data must end at the latest: the next
  // entry's local header in offset order, or the central directory for the
  // last entry. Opening the archive proved that the local header, the name
  // as the directory gives it and the compressed data fit before it.
  std::int64_t data_limit = 0;

  // A name ending in "/" marks a directory entry: it has no content.
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

}  // namespace vorna::res::zip