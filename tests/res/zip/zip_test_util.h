#pragma once

// Test helpers for the ZIP writer: sinks that keep or discard the body, and
// readers of its records written independently of the writer's code. The
// tests spell expected values out as numbers rather than taking them from
// zip_format.h, so that a wrong constant there cannot hide itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/streams.h"
#include "res/zip/zip_writer.h"

namespace vorna::res::zip_test {

using zip::ZipEntryHeader;

using Bytes = std::vector<std::uint8_t>;

constexpr std::int32_t kUtcPlus8 = 8 * 3600;
// 2024-03-15 02:30:44 UTC: 10:30:44 on a clock at UTC+8.
constexpr std::int64_t kMarch15 = 1710469844;

ZipEntryHeader Header(std::string name, std::int64_t seconds = kMarch15,
                      std::int32_t utc_offset = kUtcPlus8);

// "50 4B 03 04" -> the bytes; spaces, '|' and newlines only separate.
Bytes Hex(std::string_view text);

core::ByteView View(std::string_view text);

// `size` bytes, a third of them random and the rest repetitive, so that
// compression has work to do and still produces output.
Bytes SampleData(std::size_t size, unsigned seed);

// The offset in `body` of its n-th central directory header (from 0).
std::size_t CentralHeaderOffset(const Bytes& body, int n);

Bytes Inflate(core::ByteView raw_deflate);

// Raw Deflate of `data` as zlib makes it at `level` with `mem_level`, with
// a sync flush after every `flush_every` bytes (none for 0): data of
// encoders other than the packer's.
Bytes RawDeflate(core::ByteView data, int level, int mem_level, std::size_t flush_every = 0);
std::uint32_t Crc(core::ByteView data);

// Keeps every byte and the size of every write. From write number
// `fail_from` (counted from 0) on, it refuses every write.
class MemorySink : public core::IWriter {
 public:
  core::IoResult Write(core::ByteView data) override;

  Bytes bytes;
  std::vector<std::size_t> write_sizes;
  std::size_t attempts = 0;
  std::size_t fail_from = SIZE_MAX;
};

// Counts every byte but keeps only the last kKeep or more, so that bodies
// of many gigabytes cost little memory and copying.
class TailSink : public core::IWriter {
 public:
  static constexpr std::size_t kKeep = 1 << 20;

  core::IoResult Write(core::ByteView data) override;

  // The kept bytes from body offset `offset` on.
  core::ByteView From(std::uint64_t offset) const;

  Bytes tail;
  std::uint64_t count = 0;
};

struct LocalHeader {
  std::uint32_t signature = 0;
  std::uint16_t version = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::string name;
  Bytes extra;
  std::size_t size = 0;  // with the name and the extra field
};

struct CentralHeader {
  std::uint32_t signature = 0;
  std::uint16_t made_by = 0, version = 0, flags = 0, method = 0, time = 0, date = 0;
  std::uint32_t crc = 0, compressed = 0, uncompressed = 0;
  std::uint16_t comment_length = 0, disk = 0, internal = 0;
  std::uint32_t external = 0, offset = 0;
  std::string name;
  Bytes extra;
  std::size_t size = 0;  // with the name and the extra fields
};

struct EndRecord {
  std::uint32_t signature = 0;
  std::uint16_t disk = 0, directory_disk = 0, count_here = 0, count = 0;
  std::uint32_t size = 0, offset = 0;
  std::uint16_t comment_length = 0;
};

// The 28-byte zip64 field that follows the 9-byte timestamp field.
struct Zip64Field {
  std::uint16_t id = 0, size = 0;
  std::uint64_t uncompressed = 0, compressed = 0, offset = 0;
};

// Each parser reads the record at the start of `bytes` and records a test
// failure when it is cut short.
LocalHeader ParseLocal(core::ByteView bytes);
CentralHeader ParseCentral(core::ByteView bytes);
// `count` central headers that must fill `bytes` exactly.
std::vector<CentralHeader> ParseDirectory(core::ByteView bytes, std::size_t count);
// An end record that must be exactly `bytes`.
EndRecord ParseEnd(core::ByteView bytes);
Zip64Field ParseZip64Field(const CentralHeader& central);

// A body without zip64 records, read through its end record.
struct Body {
  EndRecord end;
  std::vector<CentralHeader> directory;
};
Body ParseBody(const Bytes& bytes);

// The 9-byte extended timestamp field of `seconds`.
Bytes TimestampField(std::uint32_t seconds);

}  // namespace vorna::res::zip_test