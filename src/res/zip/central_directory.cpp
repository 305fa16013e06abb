#include "res/zip/central_directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "core/io/little_endian.h"
#include "core/platform/large_buffer.h"
#include "res/zip/central_record.h"
#include "res/zip/zip_entry_time.h"
#include "res/zip/zip_errors.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// Where the kept form of a header moved the last byte of its local header
// offset, and where its name now begins.
constexpr std::size_t kMovedOffsetByte = 0;
constexpr std::size_t kLastFixedByte = kCentralHeaderSize - 1;

// The bytes of a source from `start` on, held as far as they were asked for.
// The first read takes what the caller expects to need; a later one at
// least doubles what is held, so that few reads serve any length.
class SourceBytes {
 public:
  SourceBytes(core::IReaderAt& source, std::int64_t size, std::int64_t start)
      : source_(source),
        start_(start),
        left_(static_cast<std::uint64_t>(std::max<std::int64_t>(size - start, 0))) {}

  // Makes the first `end` bytes held, reading as far as `expected` or
  // twice what is held, whichever is more, within the source. "unexpected
  // EOF" when the source ends first; a read error of the source as it is.
  core::Error Hold(std::size_t end, std::size_t expected = 0) {
    if (end <= held_) return {};
    return Grow(end, expected);
  }

  // The bytes from `offset` on; only those held may be touched.
  std::uint8_t* at(std::size_t offset) { return bytes_.data() + offset; }
  std::size_t held() const { return held_; }
  core::os::LargeBuffer Release() { return std::move(bytes_); }

 private:
  core::Error Grow(std::size_t end, std::size_t expected) {
    const std::size_t most = static_cast<std::size_t>(
        std::min<std::uint64_t>(left_, std::numeric_limits<std::size_t>::max()));
    if (held_ < most) {
      const std::size_t doubled = held_ > most / 2 ? most : 2 * held_;
      const std::size_t room = std::min(most, std::max({end, expected, doubled}));
      core::os::LargeBuffer grown(room);
      if (held_ > 0) std::memcpy(grown.data(), bytes_.data(), held_);
      bytes_ = std::move(grown);
      while (held_ < room) {
        core::IoResult read =
            source_.ReadAt(core::MutableByteView(bytes_.data() + held_, room - held_),
                           start_ + static_cast<std::int64_t>(held_));
        held_ += read.count;
        if (read.error && !read.error.is_eof()) return std::move(read.error);
        if (read.count == 0) break;
      }
    }
    return end <= held_ ? core::Error() : UnexpectedEof();
  }

  core::IReaderAt& source_;
  std::int64_t start_;
  std::uint64_t left_;  // the source's bytes from start_ on
  core::os::LargeBuffer bytes_;
  std::size_t held_ = 0;
};

// Reads the header at `at` in `bytes` into `record`: "unexpected EOF" when
// the source ends before the header with its name, extra fields and
// comment does; "zip: not a valid zip file" without its signature or the
// zip64 values it needs; a read error of the source as it is.
// `at` lies within what is held, so no sum below can wrap.
core::Error ReadHeader(SourceBytes& bytes, std::size_t at, CentralRecord& record,
                       std::size_t expected = 0) {
  if (core::Error error = bytes.Hold(at + kCentralHeaderSize, expected)) return error;
  const core::ByteView fixed(bytes.at(at), kCentralHeaderSize);
  if (core::le::Reader(fixed).U32() != kCentralHeaderSignature) return NotValid();
  record = ReadShapeFields(fixed);
  if (core::Error error = bytes.Hold(at + record.size())) return error;
  const core::ByteView extra(bytes.at(at + kCentralHeaderSize + record.name_length),
                             record.extra_length);
  // Most headers hold no marker and need no scan of their extra fields.
  if (HoldsZip64Marker(record) && !ReadExtraFields(extra, record, nullptr)) return NotValid();
  return {};
}

// Turns the header at `header` into its kept form: the name one byte to the
// front and a NUL after it (see CentralDirectory::bytes_).
void KeepHeader(std::uint8_t* header, std::size_t name_length) {
  header[kMovedOffsetByte] = header[kLastFixedByte];
  std::memmove(header + kLastFixedByte, header + kCentralHeaderSize, name_length);
  header[kLastFixedByte + name_length] = 0;
}

// A local header offset moved by the base offset; values no source can
// reach become kInt64Max.
std::int64_t ShiftOffset(std::uint64_t offset, std::int64_t base) {
  if (offset > static_cast<std::uint64_t>(kInt64Max)) return kInt64Max;
  const auto value = static_cast<std::int64_t>(offset);
  if (base > 0 && value > kInt64Max - base) return kInt64Max;
  return value + base;
}

// The fields of the kept header at `header`, its zip64 values taken, and
// into `modified`, when given, the instant its time fields hold.
CentralRecord KeptFields(const std::uint8_t* header, std::optional<core::Instant>* modified) {
  std::array<std::uint8_t, kCentralHeaderSize> fixed{};
  std::memcpy(fixed.data(), header, kCentralHeaderSize);
  fixed[kLastFixedByte] = header[kMovedOffsetByte];
  CentralRecord record = ReadFixedFields(fixed);
  const core::ByteView extra(header + kCentralHeaderSize + record.name_length, record.extra_length);
  // Opening proved the zip64 values there.
  ReadExtraFields(extra, record, modified);
  return record;
}

}  // namespace

// What of an entry the bytes it may take up depend on.
struct CentralDirectory::Span {
  std::int64_t local_header_offset = 0;
  std::uint16_t name_length = 0;
  std::uint64_t compressed_size = 0;

  // Whether the local header, the name as the directory gives it and the
  // compressed data lie inside the source and end at or before `limit`.
  bool FitsBefore(std::int64_t limit) const {
    const std::int64_t at = local_header_offset;
    if (at < 0 || at > limit) return false;
    const auto room = static_cast<std::uint64_t>(limit - at);
    const std::uint64_t records = kLocalHeaderSize + name_length;
    return records <= room && compressed_size <= room - records;
  }
};

core::Result<CentralDirectory> CentralDirectory::Read(core::IReaderAt& source, std::int64_t size,
                                                      const DirectoryPlace& place) {
  CentralDirectory directory;
  directory.start_ = place.start;
  directory.base_ = place.base;
  SourceBytes bytes(source, size, place.start);
  // The first read takes the directory as claimed and the header after it,
  // which tells the directory's end: one read for a sound archive.
  const std::size_t expected = static_cast<std::size_t>(std::min<std::uint64_t>(
      place.size, std::numeric_limits<std::size_t>::max() - kCentralHeaderSize)) +
                               kCentralHeaderSize;

  // Headers are read until one fails; for a sound archive that is the
  // record after the directory. Entries in offset order have their spans
  // checked on the way; `in_order` says whether they still are.
  bool in_order = true;
  bool overlap = false;
  Span previous;
  std::size_t at = 0;
  core::Error stop;
  for (;;) {
    CentralRecord record;
    if (core::Error error = ReadHeader(bytes, at, record, directory.offsets_.empty() ? expected : 0)) {
      stop = std::move(error);
      break;
    }
    if (directory.offsets_.empty()) {
      // The claimed count reserves no more than the bytes read can hold.
      directory.offsets_.reserve(static_cast<std::size_t>(
          std::min<std::uint64_t>(place.entry_count, bytes.held() / kCentralHeaderSize)));
    }
    const Span span{ShiftOffset(record.local_offset, place.base), record.name_length,
                    record.compressed_size};
    if (!directory.offsets_.empty() && in_order) {
      if (span.local_header_offset < previous.local_header_offset) {
        in_order = false;
      } else {
        overlap = overlap || !previous.FitsBefore(span.local_header_offset);
      }
    }
    previous = span;
    KeepHeader(bytes.at(at), record.name_length);
    directory.offsets_.push_back(at);
    at += record.size();
  }
  if (!stop.is(kNotValidTag) && !stop.is(kUnexpectedEofTag)) return {{}, std::move(stop)};
  // The 16-bit count field wraps for archives of 65,536 entries and more.
  if (static_cast<std::uint16_t>(directory.count()) != static_cast<std::uint16_t>(place.entry_count)) {
    return {{}, std::move(stop)};
  }
  directory.bytes_ = bytes.Release();
  if (in_order) {
    if (overlap || (directory.count() > 0 && !previous.FitsBefore(place.start))) {
      return {{}, NotValid()};
    }
  } else if (!directory.BoundOutOfOrder()) {
    return {{}, NotValid()};
  }
  return {std::move(directory), {}};
}

bool CentralDirectory::HeaderAt(core::IReaderAt& source, std::int64_t size, std::int64_t offset) {
  SourceBytes bytes(source, size, offset);
  CentralRecord ignored;
  return !ReadHeader(bytes, 0, ignored);
}

std::string_view CentralDirectory::name(std::size_t index) const {
  const std::uint8_t* header = bytes_.data() + offsets_[index];
  core::le::Reader fields(core::ByteView(header, kCentralHeaderSize));
  fields.Skip(kCentralNameLengthOffset);
  const std::uint16_t length = fields.U16();
  return {reinterpret_cast<const char*>(header + kLastFixedByte), length};
}

ZipEntry CentralDirectory::entry(std::size_t index) const {
  std::optional<core::Instant> instant;
  const CentralRecord record = KeptFields(bytes_.data() + offsets_[index], &instant);
  ZipEntry entry;
  entry.name = name(index);
  entry.modified = ModificationTime(record.dos_time, record.dos_date, instant);
  entry.flags = record.flags;
  entry.method = record.method;
  entry.crc32 = record.crc32;
  entry.compressed_size = record.compressed_size;
  entry.uncompressed_size = record.uncompressed_size;
  entry.external_attributes = record.external_attributes;
  entry.local_header_offset = ShiftOffset(record.local_offset, base_);
  if (!limits_.empty()) {
    entry.data_limit = limits_[index];
  } else {
    entry.data_limit = index + 1 < count() ? LocalOffset(index + 1) : start_;
  }
  return entry;
}

CentralDirectory::Span CentralDirectory::SpanOf(std::size_t index) const {
  const CentralRecord record = KeptFields(bytes_.data() + offsets_[index], nullptr);
  return {ShiftOffset(record.local_offset, base_), record.name_length, record.compressed_size};
}

std::int64_t CentralDirectory::LocalOffset(std::size_t index) const {
  return SpanOf(index).local_header_offset;
}

bool CentralDirectory::BoundOutOfOrder() {
  // Other writers' directories need not be in offset order: the spans are
  // checked in that order, and each entry keeps its limit.
  std::vector<std::pair<std::int64_t, std::size_t>> order(count());
  for (std::size_t i = 0; i < count(); ++i) order[i] = {LocalOffset(i), i};
  std::sort(order.begin(), order.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  limits_.resize(count());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::int64_t limit = k + 1 < order.size() ? order[k + 1].first : start_;
    if (!SpanOf(order[k].second).FitsBefore(limit)) return false;
    limits_[order[k].second] = limit;
  }
  return true;
}

}  // namespace vorna::res::zip
