#pragma once

// Record layouts of the ZIP body, shared by the writer and the reader.
// Every integer is unsigned little-endian; offsets are from the record's
// first byte. Body offsets count from the body's first byte.

#include <cstddef>
#include <cstdint>

namespace vorna::res::zip {

// Local file header, followed by the name and the extra fields:
//
//   0   4  signature 50 4B 03 04
//   4   2  version needed to extract
//   6   2  general purpose flags
//   8   2  compression method
//   10  2  last modification time (MS-DOS)
//   12  2  last modification date (MS-DOS)
//   14  4  CRC-32            (0 when the flags say a data descriptor follows)
//   18  4  compressed size   (likewise 0)
//   22  4  uncompressed size (likewise 0)
//   26  2  name length n
//   28  2  extra field length e
//   30  n  name
//   30+n e extra fields
//
// The compressed data starts right after the extra fields.
inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034B50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kLocalNameLengthOffset = 26;
inline constexpr std::size_t kLocalExtraLengthOffset = 28;

// Data descriptor, right after an entry's compressed data when flag bit 3
// is set:
//
//   0   4  signature 50 4B 07 08 (optional for readers: it may be missing)
//   4   4  CRC-32
//   8   4  compressed size     | zip64 form: 8 bytes at offset 8
//   12  4  uncompressed size   |             8 bytes at offset 16
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074B50;
inline constexpr std::size_t kDataDescriptorSize = 16;
inline constexpr std::size_t kZip64DataDescriptorSize = 24;

// Central directory file header, followed by the name, the extra fields and
// the comment:
//
//   0   4  signature 50 4B 01 02
//   4   2  version made by
//   6   2  version needed to extract
//   8   2  general purpose flags
//   10  2  compression method
//   12  2  last modification time (MS-DOS)
//   14  2  last modification date (MS-DOS)
//   16  4  CRC-32
//   20  4  compressed size    (kZip64Marker32: see the zip64 field)
//   24  4  uncompressed size  (kZip64Marker32: see the zip64 field)
//   28  2  name length n
//   30  2  extra field length e
//   32  2  comment length m
//   34  2  disk number start
//   36  2  internal file attributes
//   38  4  external file attributes
//   42  4  local header offset (kZip64Marker32: see the zip64 field)
//   46  n  name
//   46+n e extra fields
//   ..  m  comment
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014B50;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kCentralNameLengthOffset = 28;

// Zip64 end of central directory record:
//
//   0   4  signature 50 4B 06 06
//   4   8  size of the rest of the record (44)
//   12  2  version made by
//   14  2  version needed to extract
//   16  4  number of this disk
//   20  4  disk holding the start of the central directory
//   24  8  entries on this disk
//   32  8  entries in total
//   40  8  central directory size
//   48  8  central directory body offset
inline constexpr std::uint32_t kZip64EndSignature = 0x06064B50;
inline constexpr std::size_t kZip64EndSize = 56;
inline constexpr std::uint64_t kZip64EndRestSize = kZip64EndSize - 12;
inline constexpr std::size_t kZip64EndEntryCountOffset = 32;
inline constexpr std::size_t kZip64EndDirectorySizeOffset = 40;
inline constexpr std::size_t kZip64EndDirectoryOffsetOffset = 48;

// Zip64 end of central directory locator, right before the end record:
//
//   0   4  signature 50 4B 06 07
//   4   4  disk holding the zip64 end record
//   8   8  body offset of the zip64 end record
//   16  4  total number of disks
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064B50;
inline constexpr std::size_t kZip64LocatorSize = 20;
inline constexpr std::size_t kZip64LocatorDiskOffset = 4;
inline constexpr std::size_t kZip64LocatorRecordOffset = 8;
inline constexpr std::size_t kZip64LocatorDiskCountOffset = 16;

// End of central directory record, the last record of an archive apart
// from its comment:
//
//   0   4  signature 50 4B 05 06
//   4   2  number of this disk
//   6   2  disk holding the start of the central directory
//   8   2  entries on this disk           (kZip64Marker16 with zip64 records)
//   10  2  entries in total               (kZip64Marker16 with zip64 records)
//   12  4  central directory size         (kZip64Marker32 with zip64 records)
//   16  4  central directory body offset  (kZip64Marker32 with zip64 records)
//   20  2  comment length m
//   22  m  comment
inline constexpr std::uint32_t kEndSignature = 0x06054B50;
inline constexpr std::size_t kEndSize = 22;
inline constexpr std::size_t kEndEntryCountOffset = 10;
inline constexpr std::size_t kEndDirectorySizeOffset = 12;
inline constexpr std::size_t kEndDirectoryOffsetOffset = 16;
inline constexpr std::size_t kEndCommentLengthOffset = 20;

// A 16- or 32-bit field holding its maximum value means "the value is in a
// zip64 record or field". Values at or above kZip64Marker32 need zip64.
inline constexpr std::uint16_t kZip64Marker16 = 0xFFFF;
inline constexpr std::uint32_t kZip64Marker32 = 0xFFFFFFFF;

// The longest name a 16-bit length field can describe.
inline constexpr std::size_t kMaxNameLength = 0xFFFF;

// Extra fields: a sequence of
//
//   0   2  header ID
//   2   2  data size d
//   4   d  data
inline constexpr std::size_t kExtraHeaderSize = 4;

// Zip64 extended information (header ID 0x0001). In a central header it
// holds, in this order, the uncompressed size, the compressed size and the
// local header offset, each 8 bytes; a reader takes each one only when its
// 32-bit field holds kZip64Marker32. Our writer always stores all three.
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint16_t kZip64ExtraDataSize = 24;
inline constexpr std::size_t kZip64ExtraSize = kExtraHeaderSize + kZip64ExtraDataSize;

// Extended timestamp (header ID 0x5455, "UT"):
//
//   0   1  flags (bit 0: modification time present)
//   1   4  modification time, seconds since 1970-01-01 00:00:00 UTC
inline constexpr std::uint16_t kExtendedTimestampId = 0x5455;
inline constexpr std::uint16_t kExtendedTimestampDataSize = 5;
inline constexpr std::uint8_t kExtendedTimestampHasModTime = 0x01;
inline constexpr std::size_t kExtendedTimestampSize = kExtraHeaderSize + kExtendedTimestampDataSize;

// NTFS times (header ID 0x000A): 4 reserved bytes, then attributes of
// (2-byte tag, 2-byte size, data). Tag 1 of size 24 holds the modification,
// access and creation times as 100 ns ticks since 1601-01-01 00:00:00 UTC.
inline constexpr std::uint16_t kNtfsExtraId = 0x000A;
inline constexpr std::uint16_t kNtfsTimesTag = 1;
inline constexpr std::uint16_t kNtfsTimesSize = 24;

// Unix fields (header IDs 0x000D and the older 0x5855): access time, then
// modification time, each 4 bytes of seconds since 1970-01-01 00:00:00 UTC.
inline constexpr std::uint16_t kUnixExtraId = 0x000D;
inline constexpr std::uint16_t kUnixOldExtraId = 0x5855;

// General purpose flag bits.
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;  // bit 3
inline constexpr std::uint16_t kFlagUtf8Name = 0x0800;        // bit 11

// Compression methods.
inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflate = 8;

// Version fields: 2.0 for Deflate and data descriptors, 4.5 for zip64.
// "Made by" carries the host system in its high byte: 0, MS-DOS.
inline constexpr std::uint16_t kVersionDeflate = 20;
inline constexpr std::uint16_t kVersionZip64 = 45;
inline constexpr std::uint16_t kVersionMadeBy = 0x0014;

}  // namespace vorna::res::zip