#include "res/pack/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <optional>
#include <span>
#include <utility>

#include "core/little_endian.h"
#include "res/pack/zip_format.h"

namespace res::pack {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The end record is searched for in the last kShortEndSearch bytes, which
// hold it when the archive comment is short, then in the last
// kLongEndSearch bytes, enough for the longest comment.
constexpr std::int64_t kShortEndSearch = 1024;
constexpr std::int64_t kLongEndSearch = 65 * 1024;

// Read sizes: the central directory is read in chunks of kDirectoryChunk,
// compressed data in chunks of kCompressedChunk.
constexpr std::size_t kDirectoryChunk = 64 * 1024;
constexpr std::size_t kCompressedChunk = 32 * 1024;

// The most entries reserved ahead of reading their headers.
constexpr std::uint64_t kMostReserved = 65'536;

core::Error NotValid() { return core::Error("zip: not a valid zip file"); }
core::Error UnexpectedEof() { return core::Error("unexpected EOF"); }
core::Error ChecksumError() { return core::Error("zip: checksum error"); }
core::Error UnsupportedMethod() { return core::Error("zip: unsupported compression algorithm"); }
core::Error CorruptDeflate(std::uint64_t consumed) {
  return core::Error("flate: corrupt input before offset " + std::to_string(consumed));
}

core::MutableByteView AsBytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// Times

constexpr std::int64_t kSecondsPerDay = 86'400;

// a / b rounded toward negative infinity, for b > 0.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - (a % b < 0 ? 1 : 0); }

// Days from 1970-01-01 to the given date of the proleptic Gregorian
// calendar, month 1 to 12.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  if (month <= 2) --year;
  const std::int64_t era = FloorDiv(year, 400);
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146'097 + day_of_era - 719'468;
}

// The MS-DOS date and time read as a UTC wall-clock time, in seconds since
// 1970. Fields out of their range carry over as on a calendar: month 0 is
// December of the year before, day 0 the last day of the month before,
// hour 24 the next day.
std::int64_t DosToUnixSeconds(std::uint16_t time, std::uint16_t date) {
  const std::int64_t month_index = ((date >> 5) & 0x0F) - 1;
  const std::int64_t year = 1980 + (date >> 9) + FloorDiv(month_index, 12);
  const std::int64_t month = month_index - FloorDiv(month_index, 12) * 12 + 1;
  const std::int64_t days = DaysFromCivil(year, month, 1) + (date & 0x1F) - 1;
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

ZonedTime ModificationTime(std::uint16_t dos_time, std::uint16_t dos_date,
                           std::optional<core::Instant> instant) {
  const std::int64_t wall = DosToUnixSeconds(dos_time, dos_date);
  if (!instant) return {{wall, 0}, 0};
  ZonedTime modified{*instant, 0};
  if (dos_time != 0 || dos_date != 0) modified.utc_offset = OffsetEstimate(wall, *instant);
  return modified;
}

// 100-nanosecond ticks since 1601-01-01 00:00:00 UTC as an instant.
core::Instant FromNtfsTicks(std::int64_t ticks) {
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kSeconds1601To1970 = 11'644'473'600;
  const std::int64_t seconds = FloorDiv(ticks, kTicksPerSecond);
  const std::int64_t rest = ticks - seconds * kTicksPerSecond;
  return {seconds - kSeconds1601To1970, static_cast<std::int32_t>(rest * 100)};
}

// ---------------------------------------------------------------------------
// Extra fields

std::optional<core::Instant> ExtendedTimestamp(core::ByteView data) {
  core::le::Reader field(data);
  if (data.size() < zip::kExtendedTimestampDataSize) return std::nullopt;
  if ((field.Bytes(1)[0] & zip::kExtendedTimestampHasModTime) == 0) return std::nullopt;
  return core::Instant{field.U32(), 0};
}

std::optional<core::Instant> NtfsTime(core::ByteView data) {
  core::le::Reader field(data);
  field.Skip(4);  // reserved
  while (field.ok() && field.remaining() >= zip::kExtraHeaderSize) {
    const std::uint16_t tag = field.U16();
    const std::uint16_t size = field.U16();
    if (size > field.remaining()) break;
    if (tag == zip::kNtfsTimesTag && size == zip::kNtfsTimesSize) return FromNtfsTicks(field.I64());
    field.Skip(size);
  }
  return std::nullopt;
}

std::optional<core::Instant> UnixTime(core::ByteView data) {
  if (data.size() < 8) return std::nullopt;
  core::le::Reader field(data);
  field.Skip(4);  // access time
  return core::Instant{field.U32(), 0};
}

// Which 32-bit fields of a central header hold the zip64 marker and still
// wait for their value from a zip64 field.
struct Zip64Needs {
  bool uncompressed = false;
  bool compressed = false;
  bool offset = false;
};

// Takes from a zip64 field, in order, each value whose 32-bit field holds
// the marker. False when a needed value is missing.
bool ReadZip64Field(core::ByteView data, Zip64Needs& needs, ZipEntry& entry,
                    std::uint64_t& local_offset) {
  core::le::Reader field(data);
  const std::array<std::pair<bool*, std::uint64_t*>, 3> values{{
      {&needs.uncompressed, &entry.uncompressed_size},
      {&needs.compressed, &entry.compressed_size},
      {&needs.offset, &local_offset},
  }};
  for (auto [needed, value] : values) {
    if (!*needed) continue;
    if (field.remaining() < 8) return false;
    *value = field.U64();
    *needed = false;
  }
  return true;
}

// Reads the extra fields of a central header: zip64 values into `entry` and
// `local_offset`, the last modification instant found into `modified`.
// A field whose size runs past the end ends the scan.
core::Error ReadExtraFields(ZipEntry& entry, Zip64Needs& needs, std::uint64_t& local_offset,
                            std::optional<core::Instant>& modified) {
  core::le::Reader fields(entry.extra);
  while (fields.remaining() >= zip::kExtraHeaderSize) {
    const std::uint16_t id = fields.U16();
    const std::uint16_t size = fields.U16();
    if (size > fields.remaining()) break;
    const core::ByteView data = fields.Bytes(size);
    std::optional<core::Instant> instant;
    switch (id) {
      case zip::kZip64ExtraId:
        if (!ReadZip64Field(data, needs, entry, local_offset)) return NotValid();
        break;
      case zip::kExtendedTimestampId:
        instant = ExtendedTimestamp(data);
        break;
      case zip::kNtfsExtraId:
        instant = NtfsTime(data);
        break;
      case zip::kUnixExtraId:
      case zip::kUnixOldExtraId:
        instant = UnixTime(data);
        break;
      default:
        break;
    }
    if (instant) modified = instant;
  }
  return {};
}

// ---------------------------------------------------------------------------
// Central directory

// Reads a source front to back from a given offset in large chunks, so that
// the central directory costs one pass of few reads.
class DirectoryCursor {
 public:
  DirectoryCursor(core::IReaderAt& source, std::int64_t size, std::int64_t offset)
      : source_(source), size_(size), next_(offset) {}

  // Fills `out` completely: "unexpected EOF" when the source ends first, a
  // read error of the source unchanged.
  core::Error ReadFull(core::MutableByteView out) {
    while (!out.empty()) {
      if (begin_ == end_) {
        if (core::Error error = Refill()) return error;
      }
      const std::size_t n = std::min(out.size(), end_ - begin_);
      std::memcpy(out.data(), buffer_.data() + begin_, n);
      begin_ += n;
      out = out.subspan(n);
    }
    return {};
  }

 private:
  core::Error Refill() {
    if (next_ >= size_) return UnexpectedEof();
    const auto left = static_cast<std::uint64_t>(size_ - next_);
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kDirectoryChunk, left)));
    core::IoResult read = source_.ReadAt(buffer_, next_);
    if (read.error && !read.error.is_eof()) return read.error;
    if (read.count == 0) return UnexpectedEof();
    begin_ = 0;
    end_ = read.count;
    next_ += static_cast<std::int64_t>(read.count);
    return {};
  }

  core::IReaderAt& source_;
  std::int64_t size_;
  std::int64_t next_;
  std::vector<std::uint8_t> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// Reads the next central directory file header into `entry`; its local
// header offset, not yet shifted by the base offset, into `local_offset`.
core::Error ReadCentralHeader(DirectoryCursor& in, ZipEntry& entry, std::uint64_t& local_offset) {
  std::array<std::uint8_t, zip::kCentralHeaderSize> fixed{};
  if (core::Error error = in.ReadFull(fixed)) return error;
  core::le::Reader header(fixed);
  if (header.U32() != zip::kCentralHeaderSignature) return NotValid();
  header.Skip(4);  // version made by, version needed
  entry.flags = header.U16();
  entry.method = header.U16();
  const std::uint16_t dos_time = header.U16();
  const std::uint16_t dos_date = header.U16();
  entry.crc32 = header.U32();
  entry.compressed_size = header.U32();
  entry.uncompressed_size = header.U32();
  const std::uint16_t name_length = header.U16();
  const std::uint16_t extra_length = header.U16();
  const std::uint16_t comment_length = header.U16();
  header.Skip(4);  // disk number start, internal attributes
  entry.external_attributes = header.U32();
  local_offset = header.U32();

  entry.name.resize(name_length);
  entry.extra.resize(extra_length);
  entry.comment.resize(comment_length);
  if (core::Error error = in.ReadFull(AsBytes(entry.name))) return error;
  if (core::Error error = in.ReadFull(entry.extra)) return error;
  if (core::Error error = in.ReadFull(AsBytes(entry.comment))) return error;

  Zip64Needs needs{entry.uncompressed_size == zip::kZip64Marker32,
                   entry.compressed_size == zip::kZip64Marker32,
                   local_offset == zip::kZip64Marker32};
  std::optional<core::Instant> modified;
  if (core::Error error = ReadExtraFields(entry, needs, local_offset, modified)) return error;
  // Without its value the data cannot be found; a marker in the
  // uncompressed size alone is taken at face value.
  if (needs.compressed || needs.offset) return NotValid();
  entry.modified = ModificationTime(dos_time, dos_date, modified);
  return {};
}

// Where the central directory is, as the end records say.
struct DirectoryEnd {
  std::int64_t position = 0;  // of the end record, or of the zip64 end record
  std::uint64_t entry_count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
};

// The position of the end record in `block`, scanning backwards from the
// last place a record fits. The first signature found decides: when its
// comment would run past the block, the block has no end record.
std::optional<std::size_t> FindEndRecordIn(core::ByteView block) {
  if (block.size() < zip::kEndSize) return std::nullopt;
  for (std::size_t at = block.size() - zip::kEndSize + 1; at-- > 0;) {
    core::le::Reader record(block.subspan(at, zip::kEndSize));
    if (record.U32() != zip::kEndSignature) continue;
    record.Skip(zip::kEndCommentLengthOffset - 4);
    if (record.U16() > block.size() - at - zip::kEndSize) return std::nullopt;
    return at;
  }
  return std::nullopt;
}

core::Result<DirectoryEnd> ReadEndRecord(core::IReaderAt& source, std::int64_t size) {
  std::vector<std::uint8_t> block;
  for (const std::int64_t search : {kShortEndSearch, kLongEndSearch}) {
    const std::int64_t length = std::min(search, size);
    block.assign(static_cast<std::size_t>(length), 0);
    core::IoResult read = source.ReadAt(block, size - length);
    if (read.error && !read.error.is_eof()) return {{}, read.error};
    if (const std::optional<std::size_t> at = FindEndRecordIn(block)) {
      core::le::Reader record(core::ByteView(block).subspan(*at + zip::kEndEntryCountOffset));
      DirectoryEnd end;
      end.position = size - length + static_cast<std::int64_t>(*at);
      end.entry_count = record.U16();
      end.size = record.U32();
      end.offset = record.U32();
      return {end, {}};
    }
    if (size <= kShortEndSearch) break;
  }
  return {{}, NotValid()};
}

// Replaces the end record's values with the zip64 end record's when a
// valid locator precedes the end record.
core::Error ReadZip64End(core::IReaderAt& source, std::int64_t size, DirectoryEnd& end) {
  constexpr auto kLocatorSize = static_cast<std::int64_t>(zip::kZip64LocatorSize);
  if (end.position < kLocatorSize) return {};
  std::array<std::uint8_t, zip::kZip64LocatorSize> locator{};
  if (core::Error error = source.ReadAt(locator, end.position - kLocatorSize).error) return error;
  core::le::Reader fields(locator);
  const std::uint32_t signature = fields.U32();
  const std::uint32_t disk = fields.U32();
  const std::uint64_t record_offset = fields.U64();
  const std::uint32_t disk_count = fields.U32();
  if (signature != zip::kZip64LocatorSignature || disk != 0 || disk_count != 1) return {};

  const auto window = static_cast<std::uint64_t>(size);
  if (record_offset > window || window - record_offset < zip::kZip64EndSize) return core::Error::Eof();
  std::array<std::uint8_t, zip::kZip64EndSize> record{};
  const auto position = static_cast<std::int64_t>(record_offset);
  if (core::Error error = source.ReadAt(record, position).error) return error;
  core::le::Reader values(record);
  if (values.U32() != zip::kZip64EndSignature) return NotValid();
  values.Skip(zip::kZip64EndEntryCountOffset - 4);
  end.entry_count = values.U64();
  end.size = values.U64();
  end.offset = values.U64();
  end.position = position;
  return {};
}

// A local header offset moved by the base offset; values no source can
// reach become kInt64Max.
std::int64_t ShiftOffset(std::uint64_t offset, std::int64_t base) {
  if (offset > static_cast<std::uint64_t>(kInt64Max)) return kInt64Max;
  const auto value = static_cast<std::int64_t>(offset);
  if (base > 0 && value > kInt64Max - base) return kInt64Max;
  return value + base;
}

// ---------------------------------------------------------------------------
// Entry content

// The compressed bytes of an entry: `length` bytes from `offset`, cut short
// where the source ends. Each read delivers bytes, or Eof once none are
// left, or a read error of the source.
class CompressedData final : public core::IReader {
 public:
  CompressedData(const ReaderWindow& source, std::uint64_t offset, std::uint64_t length)
      : source_(source), offset_(offset), length_(length) {}

  core::IoResult Read(core::MutableByteView out) override {
    // position_ never passes the source's size, so the sum cannot wrap.
    const std::uint64_t at = offset_ + position_;
    if (position_ >= length_ || at > static_cast<std::uint64_t>(kInt64Max)) {
      return {0, core::Error::Eof()};
    }
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - position_));
    core::IoResult read = source_.ReadAt(out.first(want), static_cast<std::int64_t>(at));
    if (read.error && !read.error.is_eof()) return {0, std::move(read.error)};
    if (read.count == 0) return {0, core::Error::Eof()};
    position_ += read.count;
    return {read.count, {}};
  }

 private:
  ReaderWindow source_;
  std::uint64_t offset_;
  std::uint64_t length_;
  std::uint64_t position_ = 0;
};

// Raw Deflate decompression of an entry's compressed data. Delivers bytes,
// then Eof after the final block; bytes after it are never read.
class InflatedData final : public core::IReader {
 public:
  explicit InflatedData(CompressedData input) : input_(std::move(input)) {
    if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) throw core::Fault("inflate: cannot start");
  }
  ~InflatedData() override { inflateEnd(&stream_); }
  InflatedData(const InflatedData&) = delete;
  InflatedData& operator=(const InflatedData&) = delete;

  core::IoResult Read(core::MutableByteView out) override {
    if (finished_) return {0, core::Error::Eof()};
    if (out.empty()) return {0, {}};
    const auto room = static_cast<uInt>(std::min<std::size_t>(out.size(), 1u << 30));
    for (;;) {
      if (stream_.avail_in == 0 && !input_ended_) {
        if (core::Error error = Refill()) return {0, std::move(error)};
      }
      stream_.next_out = out.data();
      stream_.avail_out = room;
      const int status = inflate(&stream_, Z_NO_FLUSH);
      const std::size_t produced = room - stream_.avail_out;
      if (status == Z_STREAM_END) {
        finished_ = true;
        return {produced, produced > 0 ? core::Error() : core::Error::Eof()};
      }
      if (status == Z_MEM_ERROR) throw core::Fault("inflate: out of memory");
      if (status != Z_OK && status != Z_BUF_ERROR) return {0, CorruptDeflate(fed_ - stream_.avail_in)};
      if (produced > 0) return {produced, {}};
      if (stream_.avail_in == 0 && input_ended_) return {0, UnexpectedEof()};
    }
  }

 private:
  core::Error Refill() {
    buffer_.resize(kCompressedChunk);
    core::IoResult read = input_.Read(buffer_);
    if (read.error.is_eof()) {
      input_ended_ = true;
      return {};
    }
    if (read.error) return std::move(read.error);
    fed_ += read.count;
    stream_.next_in = buffer_.data();
    stream_.avail_in = static_cast<uInt>(read.count);
    return {};
  }

  CompressedData input_;
  std::vector<std::uint8_t> buffer_;
  z_stream stream_{};
  std::uint64_t fed_ = 0;  // compressed bytes handed to zlib so far
  bool input_ended_ = false;
  bool finished_ = false;
};

// An entry's content stream: counts and checksums what the decoder
// delivers and checks size and CRC-32 once the data ends. The first error
// sticks; so does the Eof of a complete, correct content.
class EntryStream final : public core::IReader {
 public:
  EntryStream(std::unique_ptr<core::IReader> data, const ZipEntry& entry, const ReaderWindow& source,
              std::uint64_t descriptor_offset)
      : data_(std::move(data)),
        source_(source),
        descriptor_offset_(descriptor_offset),
        expected_size_(entry.uncompressed_size),
        expected_crc_(entry.crc32),
        has_descriptor_((entry.flags & zip::kFlagDataDescriptor) != 0) {}

  core::IoResult Read(core::MutableByteView out) override {
    if (outcome_) return {0, outcome_};
    if (out.empty()) return {0, {}};
    core::IoResult read = data_->Read(out);
    if (read.count > 0) {
      delivered_ += read.count;
      if (delivered_ > expected_size_) return Finish(NotValid());
      crc_ = crc32_z(crc_, out.data(), read.count);
      return {read.count, {}};
    }
    if (!read.error) return {0, {}};
    if (!read.error.is_eof()) return Finish(std::move(read.error));
    return Finish(CheckEnd());
  }

 private:
  core::IoResult Finish(core::Error outcome) {
    outcome_ = std::move(outcome);
    return {0, outcome_};
  }

  // Eof when the content is complete and its checksums agree.
  core::Error CheckEnd() {
    if (delivered_ < expected_size_) return UnexpectedEof();
    const bool crc_matches = static_cast<std::uint32_t>(crc_) == expected_crc_;
    if (has_descriptor_) {
      auto [descriptor_crc, error] = ReadDescriptorCrc();
      if (error) return error;
      if (descriptor_crc != expected_crc_ || !crc_matches) return ChecksumError();
    } else if (expected_crc_ != 0 && !crc_matches) {
      return ChecksumError();
    }
    return core::Error::Eof();
  }

  // The data descriptor's CRC-32, after its signature when it has one.
  core::Result<std::uint32_t> ReadDescriptorCrc() {
    auto [first, error] = ReadU32At(descriptor_offset_);
    if (error || first != zip::kDataDescriptorSignature) return {first, std::move(error)};
    // The first read succeeded, so the offset lies inside the source and
    // the sum cannot wrap.
    return ReadU32At(descriptor_offset_ + 4);
  }

  core::Result<std::uint32_t> ReadU32At(std::uint64_t at) {
    if (at > static_cast<std::uint64_t>(kInt64Max)) return {0, UnexpectedEof()};
    std::array<std::uint8_t, 4> field{};
    core::IoResult read = source_.ReadAt(field, static_cast<std::int64_t>(at));
    if (read.error) return {0, read.error.is_eof() ? UnexpectedEof() : std::move(read.error)};
    return {core::le::Reader(field).U32(), {}};
  }

  std::unique_ptr<core::IReader> data_;
  ReaderWindow source_;
  std::uint64_t descriptor_offset_;
  std::uint64_t expected_size_;
  std::uint32_t expected_crc_;
  bool has_descriptor_;
  std::uint64_t delivered_ = 0;
  uLong crc_ = 0;
  core::Error outcome_;
};

// The content of a directory entry: nothing, which is wrong when the
// directory claims a size.
class DirectoryStream final : public core::IReader {
 public:
  explicit DirectoryStream(std::uint64_t claimed_size) : claimed_size_(claimed_size) {}
  core::IoResult Read(core::MutableByteView) override {
    return {0, claimed_size_ != 0 ? NotValid() : core::Error::Eof()};
  }

 private:
  std::uint64_t claimed_size_;
};

}  // namespace

ReaderWindow::ReaderWindow(core::IReaderAt& source, std::int64_t start, std::int64_t length)
    : source_(&source),
      start_(std::max<std::int64_t>(start, 0)),
      length_(std::clamp<std::int64_t>(length, 0, kInt64Max - start_)) {}

core::IoResult ReaderWindow::ReadAt(core::MutableByteView buffer, std::int64_t offset) {
  if (offset < 0 || offset > length_) return {0, core::Error::Eof()};
  const auto available = static_cast<std::uint64_t>(length_ - offset);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), available));
  if (n > 0) {
    core::IoResult read = source_->ReadAt(buffer.first(n), start_ + offset);
    if (read.error || n == buffer.size()) return read;
  }
  return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
}

core::Result<ZipReader> ZipReader::Open(core::IReaderAt& source, std::int64_t size) {
  ZipReader reader;
  reader.source_ = ReaderWindow(source, 0, size);
  ReaderWindow& window = reader.source_;
  size = window.size();

  auto [end, error] = ReadEndRecord(window, size);
  if (error) return {{}, std::move(error)};
  if (end.entry_count == zip::kZip64Marker16 || end.size == zip::kZip64Marker32 ||
      end.offset == zip::kZip64Marker32) {
    if (core::Error zip64_error = ReadZip64End(window, size, end)) return {{}, std::move(zip64_error)};
  }
  if (end.size > static_cast<std::uint64_t>(kInt64Max) ||
      end.offset > static_cast<std::uint64_t>(kInt64Max)) {
    return {{}, NotValid()};
  }
  const auto directory_offset = static_cast<std::int64_t>(end.offset);
  std::int64_t start = end.position - static_cast<std::int64_t>(end.size);
  if (start < 0 || start >= size) return {{}, NotValid()};

  // Bytes before the archive move every recorded offset by the same amount,
  // the base offset, unless the directory is found where it says it is.
  std::int64_t base = start - directory_offset;
  if (base > 0) {
    DirectoryCursor probe(window, size, directory_offset);
    ZipEntry ignored;
    std::uint64_t ignored_offset = 0;
    if (!ReadCentralHeader(probe, ignored, ignored_offset)) {
      base = 0;
      start = directory_offset;
    }
  }

  // Headers are read until one fails; for a sound archive that is the
  // record after the directory. The claimed count reserves no more than the
  // directory's size (proven to lie inside the source) can hold, and no
  // more than kMostReserved: past that the list grows as headers arrive.
  const std::uint64_t most_headers =
      std::min<std::uint64_t>(end.size / zip::kCentralHeaderSize, kMostReserved);
  reader.entries_.reserve(static_cast<std::size_t>(std::min(end.entry_count, most_headers)));
  DirectoryCursor cursor(window, size, start);
  core::Error stop;
  for (;;) {
    ZipEntry entry;
    std::uint64_t local_offset = 0;
    stop = ReadCentralHeader(cursor, entry, local_offset);
    if (stop) break;
    entry.local_header_offset = ShiftOffset(local_offset, base);
    reader.entries_.push_back(std::move(entry));
  }
  if (stop != NotValid() && stop != UnexpectedEof()) return {{}, std::move(stop)};
  // The 16-bit count field wraps for archives of 65,536 entries and more.
  if (static_cast<std::uint16_t>(reader.entries_.size()) != static_cast<std::uint16_t>(end.entry_count)) {
    return {{}, std::move(stop)};
  }
  return {std::move(reader), {}};
}

core::Result<std::unique_ptr<core::IReader>> ZipReader::OpenEntry(const ZipEntry& entry) const {
  constexpr auto kHeaderSize = static_cast<std::int64_t>(zip::kLocalHeaderSize);
  const std::int64_t at = entry.local_header_offset;
  if (at < 0 || at > source_.size() - kHeaderSize) return {nullptr, core::Error::Eof()};

  std::array<std::uint8_t, zip::kLocalHeaderSize> header{};
  ReaderWindow source = source_;
  if (core::Error error = source.ReadAt(header, at).error) return {nullptr, std::move(error)};
  core::le::Reader fields(header);
  if (fields.U32() != zip::kLocalHeaderSignature) return {nullptr, NotValid()};
  fields.Skip(zip::kLocalNameLengthOffset - 4);
  const std::uint16_t name_length = fields.U16();
  const std::uint16_t extra_length = fields.U16();
  const std::uint64_t data_offset =
      static_cast<std::uint64_t>(at) + zip::kLocalHeaderSize + name_length + extra_length;

  if (entry.is_directory()) return {std::make_unique<DirectoryStream>(entry.uncompressed_size), {}};

  CompressedData compressed(source, data_offset, entry.compressed_size);
  std::unique_ptr<core::IReader> data;
  switch (entry.method) {
    case zip::kMethodStored:
      data = std::make_unique<CompressedData>(std::move(compressed));
      break;
    case zip::kMethodDeflate:
      data = std::make_unique<InflatedData>(std::move(compressed));
      break;
    default:
      return {nullptr, UnsupportedMethod()};
  }
  // Saturates where the sum would wrap: no source reaches that far.
  const std::uint64_t descriptor_offset =
      entry.compressed_size > std::numeric_limits<std::uint64_t>::max() - data_offset
          ? std::numeric_limits<std::uint64_t>::max()
          : data_offset + entry.compressed_size;
  return {std::make_unique<EntryStream>(std::move(data), entry, source, descriptor_offset), {}};
}

}  // namespace res::pack
