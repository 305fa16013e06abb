#include "res/zip/central_record.h"

#include <array>
#include <utility>

#include "core/io/little_endian.h"
#include "res/zip/zip_entry_time.h"

namespace vorna::res::zip {
namespace {

// Which 32-bit fields of a header hold the zip64 marker and still wait for
// their value from a zip64 field.
struct Zip64Needs {
  bool uncompressed = false;
  bool compressed = false;
  bool offset = false;
};

// Takes from a zip64 field, in order, each value whose 32-bit field holds
// the marker. False when a needed value is missing.
bool ReadZip64Field(core::ByteView data, Zip64Needs& needs, CentralRecord& record) {
  core::le::Reader field(data);
  const std::array<std::pair<bool*, std::uint64_t*>, 3> values{{
      {&needs.uncompressed, &record.uncompressed_size},
      {&needs.compressed, &record.compressed_size},
      {&needs.offset, &record.local_offset},
  }};
  for (auto [needed, value] : values) {
    if (!*needed) continue;
    if (field.remaining() < 8) return false;
    *value = field.U64();
    *needed = false;
  }
  return true;
}

}  // namespace

CentralRecord ReadFixedFields(core::ByteView fixed) {
  core::le::Reader header(fixed);
  CentralRecord record;
  header.Skip(8);  // signature, version made by, version needed
  record.flags = header.U16();
  record.method = header.U16();
  record.dos_time = header.U16();
  record.dos_date = header.U16();
  record.crc32 = header.U32();
  record.compressed_size = header.U32();
  record.uncompressed_size = header.U32();
  record.name_length = header.U16();
  record.extra_length = header.U16();
  record.comment_length = header.U16();
  header.Skip(4);  // disk number start, internal attributes
  record.external_attributes = header.U32();
  record.local_offset = header.U32();
  return record;
}

CentralRecord ReadShapeFields(core::ByteView fixed) {
  core::le::Reader header(fixed);
  CentralRecord record;
  header.Skip(20);  // signature to CRC-32
  record.compressed_size = header.U32();
  record.uncompressed_size = header.U32();
  record.name_length = header.U16();
  record.extra_length = header.U16();
  record.comment_length = header.U16();
  header.Skip(8);  // disk number start, internal and external attributes
  record.local_offset = header.U32();
  return record;
}

bool ReadExtraFields(core::ByteView extra, CentralRecord& record,
                     std::optional<core::Instant>* modified) {
  if (!HoldsZip64Marker(record) && modified == nullptr) return true;
  Zip64Needs needs{record.uncompressed_size == kZip64Marker32,
                   record.compressed_size == kZip64Marker32,
                   record.local_offset == kZip64Marker32};
  core::le::Reader fields(extra);
  while (fields.remaining() >= kExtraHeaderSize) {
    const std::uint16_t id = fields.U16();
    const std::uint16_t size = fields.U16();
    if (size > fields.remaining()) break;
    const core::ByteView data = fields.Bytes(size);
    std::optional<core::Instant> instant;
    switch (id) {
      case kZip64ExtraId:
        if (!ReadZip64Field(data, needs, record)) return false;
        break;
      case kExtendedTimestampId:
        instant = ExtendedTimestampInstant(data);
        break;
      case kNtfsExtraId:
        instant = NtfsInstant(data);
        break;
      case kUnixExtraId:
      case kUnixOldExtraId:
        instant = UnixInstant(data);
        break;
      default:
        break;
    }
    if (instant && modified != nullptr) *modified = instant;
  }
  // Without its value the data cannot be found.
  return !needs.compressed && !needs.offset;
}

}  // namespace vorna::res::zip
