#include "res/zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>

#include "core/io/little_endian.h"
#include "res/zip/zip_entry_stream.h"
#include "res/zip/zip_entry_time.h"
#include "res/zip/zip_errors.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The end record is searched for in the last kShortEndSearch bytes, which
// hold it when the archive comment is short, then in the last
// kLongEndSearch bytes, enough for the longest comment.
constexpr std::int64_t kShortEndSearch = 1024;
constexpr std::int64_t kLongEndSearch = 65 * 1024;

// The central directory is read in chunks of this size.
constexpr std::size_t kDirectoryChunk = 64 * 1024;

// The most entries reserved ahead of reading their headers.
constexpr std::uint64_t kMostReserved = 65'536;

core::MutableByteView AsBytes(std::string& text) {
  return {reinterpret_cast<std::uint8_t*>(text.data()), text.size()};
}

// ---------------------------------------------------------------------------
// Extra fields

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

// Reads the extra fields `extra` of a central header: zip64 values into
// `entry` and `local_offset`, the last modification instant found into
// `modified`. A field whose size runs past the end ends the scan.
core::Error ReadExtraFields(core::ByteView extra, ZipEntry& entry, Zip64Needs& needs,
                            std::uint64_t& local_offset, std::optional<core::Instant>& modified) {
  core::le::Reader fields(extra);
  while (fields.remaining() >= zip::kExtraHeaderSize) {
    const std::uint16_t id = fields.U16();
    const std::uint16_t size = fields.U16();
    if (size > fields.remaining()) break;
    const core::ByteView data = fields.Bytes(size);
    std::optional<core::Instant> instant;
    switch (id) {
      case zip::kZip64ExtraId:
        if (!ReadZip64Field(data, needs, entry, local_offset)) return zip::NotValid();
        break;
      case zip::kExtendedTimestampId:
        instant = zip::ExtendedTimestampInstant(data);
        break;
      case zip::kNtfsExtraId:
        instant = zip::NtfsInstant(data);
        break;
      case zip::kUnixExtraId:
      case zip::kUnixOldExtraId:
        instant = zip::UnixInstant(data);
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

  // Passes over `count` bytes, failing as ReadFull does.
  core::Error Skip(std::size_t count) {
    while (count > 0) {
      if (begin_ == end_) {
        if (core::Error error = Refill()) return error;
      }
      const std::size_t n = std::min(count, end_ - begin_);
      begin_ += n;
      count -= n;
    }
    return {};
  }

 private:
  core::Error Refill() {
    if (next_ >= size_) return zip::UnexpectedEof();
    const auto left = static_cast<std::uint64_t>(size_ - next_);
    buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kDirectoryChunk, left)));
    core::IoResult read = source_.ReadAt(buffer_, next_);
    if (read.error && !read.error.is_eof()) return read.error;
    if (read.count == 0) return zip::UnexpectedEof();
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
// Its extra fields pass through `extra`, kept by the caller so that its
// room serves every header; its comment is passed over.
core::Error ReadCentralHeader(DirectoryCursor& in, ZipEntry& entry, std::uint64_t& local_offset,
                              std::vector<std::uint8_t>& extra) {
  std::array<std::uint8_t, zip::kCentralHeaderSize> fixed{};
  if (core::Error error = in.ReadFull(fixed)) return error;
  core::le::Reader header(fixed);
  if (header.U32() != zip::kCentralHeaderSignature) return zip::NotValid();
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
  extra.resize(extra_length);
  if (core::Error error = in.ReadFull(AsBytes(entry.name))) return error;
  if (core::Error error = in.ReadFull(extra)) return error;
  if (core::Error error = in.Skip(comment_length)) return error;

  Zip64Needs needs{entry.uncompressed_size == zip::kZip64Marker32,
                   entry.compressed_size == zip::kZip64Marker32,
                   local_offset == zip::kZip64Marker32};
  std::optional<core::Instant> modified;
  if (core::Error error = ReadExtraFields(extra, entry, needs, local_offset, modified)) return error;
  // Without its value the data cannot be found; a marker in the
  // uncompressed size alone is taken at face value.
  if (needs.compressed || needs.offset) return zip::NotValid();
  entry.modified = zip::ModificationTime(dos_time, dos_date, modified);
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
  return {{}, zip::NotValid()};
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
  if (record_offset > window || window - record_offset < zip::kZip64EndSize) {
    return zip::RecordOutside();
  }
  std::array<std::uint8_t, zip::kZip64EndSize> record{};
  const auto position = static_cast<std::int64_t>(record_offset);
  if (core::Error error = source.ReadAt(record, position).error) return error;
  core::le::Reader values(record);
  if (values.U32() != zip::kZip64EndSignature) return zip::NotValid();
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

// Whether the local header of `entry`, its name as the directory gives it
// and its compressed data lie inside the source and end at or before
// `limit`.
bool FitsBefore(const ZipEntry& entry, std::int64_t limit) {
  const std::int64_t at = entry.local_header_offset;
  if (at < 0 || at > limit) return false;
  const auto room = static_cast<std::uint64_t>(limit - at);
  const std::uint64_t records = zip::kLocalHeaderSize + entry.name.size();
  return records <= room && entry.compressed_size <= room - records;
}

// Proves from the directory alone that no entry's records run into the
// next entry's local header, in offset order, or, for the last, into the
// central directory at `directory_start`; sets each entry's data_limit.
// False where they do: entries sharing data could make a small archive
// unpack to any size.
bool BoundEntries(std::vector<ZipEntry>& entries, std::int64_t directory_start) {
  std::vector<std::size_t> order(entries.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto by_offset = [&](std::size_t a, std::size_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  };
  // Our writer's directories are in offset order already; other writers'
  // need not be.
  if (!std::is_sorted(order.begin(), order.end(), by_offset)) {
    std::sort(order.begin(), order.end(), by_offset);
  }
  for (std::size_t k = 0; k < order.size(); ++k) {
    ZipEntry& entry = entries[order[k]];
    entry.data_limit =
        k + 1 < order.size() ? entries[order[k + 1]].local_header_offset : directory_start;
    if (!FitsBefore(entry, entry.data_limit)) return false;
  }
  return true;
}

}  // namespace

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
    return {{}, zip::NotValid()};
  }
  const auto directory_offset = static_cast<std::int64_t>(end.offset);
  std::int64_t start = end.position - static_cast<std::int64_t>(end.size);
  if (start < 0 || start >= size) return {{}, zip::NotValid()};

  // Bytes before the archive move every recorded offset by the same amount,
  // the base offset, unless the directory is found where it says it is.
  std::int64_t base = start - directory_offset;
  if (base > 0) {
    DirectoryCursor probe(window, size, directory_offset);
    ZipEntry ignored;
    std::uint64_t ignored_offset = 0;
    std::vector<std::uint8_t> ignored_extra;
    if (!ReadCentralHeader(probe, ignored, ignored_offset, ignored_extra)) {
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
  std::vector<std::uint8_t> extra;
  core::Error stop;
  for (;;) {
    ZipEntry entry;
    std::uint64_t local_offset = 0;
    stop = ReadCentralHeader(cursor, entry, local_offset, extra);
    if (stop) break;
    entry.local_header_offset = ShiftOffset(local_offset, base);
    reader.entries_.push_back(std::move(entry));
  }
  if (!stop.is(zip::kNotValidTag) && !stop.is(zip::kUnexpectedEofTag)) return {{}, std::move(stop)};
  // The 16-bit count field wraps for archives of 65,536 entries and more.
  if (static_cast<std::uint16_t>(reader.entries_.size()) != static_cast<std::uint16_t>(end.entry_count)) {
    return {{}, std::move(stop)};
  }
  if (!BoundEntries(reader.entries_, start)) return {{}, zip::NotValid()};
  return {std::move(reader), {}};
}

core::Result<std::unique_ptr<core::IReader>> ZipReader::OpenEntry(const ZipEntry& entry) const {
  auto [data_offset, error] = DataOffset(entry);
  if (error) return {nullptr, std::move(error)};
  return zip::OpenEntryContent(source_, entry, data_offset);
}

core::Result<std::uint64_t> ZipReader::DataOffset(const ZipEntry& entry) const {
  // Open proved that the local header lies inside the source.
  const std::int64_t at = entry.local_header_offset;
  std::array<std::uint8_t, zip::kLocalHeaderSize> header{};
  ReaderWindow source = source_;
  if (core::Error error = source.ReadAt(header, at).error) return {0, std::move(error)};
  core::le::Reader fields(header);
  if (fields.U32() != zip::kLocalHeaderSignature) return {0, zip::NotValid()};
  fields.Skip(zip::kLocalNameLengthOffset - 4);
  const std::uint16_t name_length = fields.U16();
  const std::uint16_t extra_length = fields.U16();
  // The local header's own lengths place the data; they must keep it where
  // the directory left room for it.
  const std::uint64_t data = static_cast<std::uint64_t>(at) + zip::kLocalHeaderSize + name_length +
                             extra_length;
  const auto limit = static_cast<std::uint64_t>(entry.data_limit);
  if (data > limit || entry.compressed_size > limit - data) return {0, zip::NotValid()};
  return {data, {}};
}

}  // namespace vorna::res::zip