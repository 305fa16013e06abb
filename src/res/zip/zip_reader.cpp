#include "res/zip/zip_reader.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "core/io/little_endian.h"
#include "res/zip/zip_entry_stream.h"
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
  if (base > 0 && CentralDirectory::HeaderAt(window, size, directory_offset)) {
    base = 0;
    start = directory_offset;
  }
  auto [directory, directory_error] =
      CentralDirectory::Read(window, size, {start, base, end.entry_count, end.size});
  if (directory_error) return {{}, std::move(directory_error)};
  reader.directory_ = std::move(directory);
  return {std::move(reader), {}};
}

core::Result<std::unique_ptr<core::IReader>> ZipReader::OpenEntry(std::size_t index) const {
  const ZipEntry entry = directory_.entry(index);
  auto [data_offset, error] = DataOffset(entry);
  if (error) return {nullptr, std::move(error)};
  return zip::OpenEntryContent(source_, entry, data_offset);
}

core::Result<std::uint64_t> ZipReader::DataOffset(std::size_t index) const {
  return DataOffset(directory_.entry(index));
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