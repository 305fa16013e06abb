#pragma once

// The fields of one central directory file header and what its extra fields
// add to them: the zip64 values and the modification instant.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "core/io/streams.h"
#include "core/platform/file_info.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {

struct CentralRecord {
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;    // the zip64 value once ReadExtraFields took it
  std::uint64_t uncompressed_size = 0;  // likewise
  std::uint16_t name_length = 0;
  std::uint16_t extra_length = 0;
  std::uint16_t comment_length = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_offset = 0;  // as recorded: the base offset not yet added

  // The header's bytes with its name, extra fields and comment.
  std::size_t size() const {
    return kCentralHeaderSize + name_length + extra_length + comment_length;
  }
};

// The fixed fields of the header that `fixed` (kCentralHeaderSize bytes)
// holds; its signature is not looked at.
CentralRecord ReadFixedFields(core::ByteView fixed);

// The fields of that header that say where its entry's bytes lie and how
// long the header is, the others left at 0: what checking a directory needs
// of every header, read in fewer steps.
CentralRecord ReadShapeFields(core::ByteView fixed);

// Whether a 32-bit size or offset field of `record` holds the zip64 marker,
// so that its value must come from a zip64 extra field.
inline bool HoldsZip64Marker(const CentralRecord& record) {
  return record.uncompressed_size == kZip64Marker32 || record.compressed_size == kZip64Marker32 ||
         record.local_offset == kZip64Marker32;
}

// Reads the extra fields `extra` of `record`'s header, in order; a field
// whose size runs past the end ends the scan. Takes from the first zip64
// field each value whose 32-bit field holds the marker and, when `modified`
// is given, the modification instant of the last time field into it.
//
// False when the header is bad: a zip64 field lacks a value it must supply,
// or the compressed size or the local header offset holds the marker and no
// zip64 field supplies it. A marker in the uncompressed size alone is taken
// at face value. Without a marker and without `modified`, the fields are not
// scanned at all.
bool ReadExtraFields(core::ByteView extra, CentralRecord& record,
                     std::optional<core::Instant>* modified);

}  // namespace vorna::res::zip
