#include "res/zip/zip_writer.h"

#include <array>
#include <utility>

#include "res/zip/dos_time.h"
#include "res/zip/utf8.h"
#include "res/zip/zip_format.h"

namespace vorna::res::zip {
namespace {

// The marker value itself counts as too large, because a 32-bit field holding it tells the reader
// to look in the zip64 record instead.
bool NeedsZip64(std::uint64_t value) { return value >= zip::kZip64Marker32; }

// The 32-bit form of a field that holds the marker when its value needs
// zip64.
std::uint32_t Field32(std::uint64_t value, bool zip64) {
  // The cast drops no bits as long as `zip64` is true for every value that needs it. Callers may
  // also pass true for a small value whose neighbour needs zip64.
  return zip64 ? zip::kZip64Marker32 : static_cast<std::uint32_t>(value);
}

}  // namespace

// Counts what the sink reports as taken, not what was asked for, so a short or failed write still
// leaves offset() at the true position.
core::IoResult ZipWriter::CountingSink::Write(core::ByteView data) {
  core::IoResult result = sink_.Write(data);
  count_ += result.count;
  return result;
}

ZipWriter::ZipWriter(core::IWriter& sink) : sink_(sink) {}

core::Result<AddStatus> ZipWriter::AddEntry(const ZipEntryHeader& header) {
  if (failure_) return {{}, failure_};
  if (finished_) return {{}, core::ERR("zip: entry added after finish")};
  if (core::Error error = CompleteEntry()) return {{}, error};
  if (header.name.size() > zip::kMaxNameLength) return {AddStatus::name_too_long, {}};

  Entry entry;
  entry.name = header.name;
  entry.flags = zip::kFlagDataDescriptor;
  if (NeedsUtf8Flag(header.name)) entry.flags |= zip::kFlagUtf8Name;
  const DosDateTime dos = ToDosDateTime(header.modified, header.utc_offset_seconds);
  entry.dos_time = dos.time;
  entry.dos_date = dos.date;
  entry.extended_time = ToExtendedTimestamp(header.modified);
  entry.local_header_offset = offset();

  // CRC-32 and sizes follow the data in the descriptor; the local header
  // keeps zeros there and is never revisited.
  record_.clear();
  record_.U32(zip::kLocalHeaderSignature)
      .U16(zip::kVersionDeflate)
      .U16(entry.flags)
      .U16(zip::kMethodDeflate)
      .U16(entry.dos_time)
      .U16(entry.dos_date)
      .U32(0)
      .U32(0)
      .U32(0)
      .U16(static_cast<std::uint16_t>(entry.name.size()))
      .U16(zip::kExtendedTimestampSize)
      .Text(entry.name);
  AppendExtendedTimestamp(entry.extended_time);
  open_entry_ = std::move(entry);
  if (core::Error error = EmitRecord()) return {{}, error};

  entry_open_ = true;
  data_source_ = DataSource::none_yet;
  data_start_ = offset();
  caller_crc_ = 0;
  caller_uncompressed_size_ = 0;
  return {AddStatus::added, {}};
}

core::Error ZipWriter::Write(core::ByteView data) {
  if (core::Error error = UseDataSource(DataSource::compressor)) return error;
  // The compressor writes into the counting sink itself, which is how its output reaches the
  // entry's compressed size.
  return Fail(Compressor().Write(data, sink_));
}

core::Error ZipWriter::WriteCompressed(core::ByteView deflate_bytes) {
  if (core::Error error = UseDataSource(DataSource::caller)) return error;
  // An empty piece still settles the entry's data source above, but causes no write.
  if (deflate_bytes.empty()) return {};
  return Fail(sink_.Write(deflate_bytes).error);
}

core::Error ZipWriter::SetEntryChecksum(std::uint32_t crc, std::uint64_t uncompressed_size) {
  if (core::Error error = UseDataSource(DataSource::caller)) return error;
  // Held until CompleteEntry copies them, so this call may come before, between or after the
  // compressed pieces.
  caller_crc_ = crc;
  caller_uncompressed_size_ = uncompressed_size;
  return {};
}

core::Error ZipWriter::Finish() {
  if (failure_) return failure_;
  if (finished_) return core::ERR("zip: finish called twice");
  finished_ = true;
  if (core::Error error = CompleteEntry()) return error;

  const std::uint64_t directory_offset = offset();
  if (core::Error error = Fail(central_.WriteTo(sink_))) return error;
  return WriteEndRecords(directory_offset, offset() - directory_offset);
}

core::Error ZipWriter::UseDataSource(DataSource source) {
  if (failure_) return failure_;
  if (!entry_open_) return core::ERR("zip: no entry is open");
  if (data_source_ == DataSource::none_yet) {
    data_source_ = source;
    // One compressor serves all entries; without the reset this entry would carry on the previous
    // one's stream, CRC-32 and byte count.
    if (source == DataSource::compressor) Compressor().Reset();
  } else if (data_source_ != source) {
    // Does not go through Fail: the entry stays open and can still be fed from its first source.
    return core::ERR("zip: entry data both compressed here and elsewhere");
  }
  return {};
}

core::Error ZipWriter::CompleteEntry() {
  if (!entry_open_) return {};
  entry_open_ = false;

  Entry& entry = open_entry_;
  if (data_source_ == DataSource::caller) {
    entry.crc = caller_crc_;
    entry.uncompressed_size = caller_uncompressed_size_;
  } else {
    // An entry without data still gets a Deflate stream: its final block.
    deflate::DeflateCompressor& compressor = Compressor();
    if (data_source_ == DataSource::none_yet) compressor.Reset();
    if (core::Error error = Fail(compressor.Finish(sink_))) return error;
    entry.crc = compressor.crc32();
    entry.uncompressed_size = compressor.bytes_in();
  }
  entry.compressed_size = offset() - data_start_;

  record_.clear();
  record_.U32(zip::kDataDescriptorSignature).U32(entry.crc);
  if (NeedsZip64(entry.compressed_size) || NeedsZip64(entry.uncompressed_size)) {
    record_.U64(entry.compressed_size).U64(entry.uncompressed_size);
  } else {
    record_.U32(static_cast<std::uint32_t>(entry.compressed_size))
        .U32(static_cast<std::uint32_t>(entry.uncompressed_size));
  }
  if (core::Error error = EmitRecord()) return error;
  AppendCentralHeader(entry);
  return {};
}

void ZipWriter::AppendCentralHeader(const Entry& entry) {
  const bool zip64_sizes = NeedsZip64(entry.compressed_size) || NeedsZip64(entry.uncompressed_size);
  const bool zip64_offset = NeedsZip64(entry.local_header_offset);
  // The zip64 field carries all three values; with it both 32-bit size
  // fields hold the marker, the offset field only when the offset needs it.
  const bool zip64_field = zip64_sizes || zip64_offset;
  const std::size_t extra_length =
      zip::kExtendedTimestampSize + (zip64_field ? zip::kZip64ExtraSize : 0);

  record_.clear();
  record_.U32(zip::kCentralHeaderSignature)
      .U16(zip::kVersionMadeBy)
      .U16(zip64_sizes ? zip::kVersionZip64 : zip::kVersionDeflate)
      .U16(entry.flags)
      .U16(zip::kMethodDeflate)
      .U16(entry.dos_time)
      .U16(entry.dos_date)
      .U32(entry.crc)
      .U32(Field32(entry.compressed_size, zip64_field))
      .U32(Field32(entry.uncompressed_size, zip64_field))
      .U16(static_cast<std::uint16_t>(entry.name.size()))
      .U16(static_cast<std::uint16_t>(extra_length))
      .U16(0)  // comment length
      .U16(0)  // disk number start
      .U16(0)  // internal attributes
      .U32(0)  // external attributes
      .U32(Field32(entry.local_header_offset, zip64_offset))
      .Text(entry.name);
  AppendExtendedTimestamp(entry.extended_time);
  if (zip64_field) {
    record_.U16(zip::kZip64ExtraId)
        .U16(zip::kZip64ExtraDataSize)
        .U64(entry.uncompressed_size)
        .U64(entry.compressed_size)
        .U64(entry.local_header_offset);
  }
  central_.Append(record_.view());
  ++count_;
}

core::Error ZipWriter::WriteEndRecords(std::uint64_t directory_offset,
                                       std::uint64_t directory_size) {
  const std::uint64_t count = count_;
  // A count of exactly 0xFFFF already needs zip64: in the end record that
  // value is the marker.
  const bool zip64 =
      count >= zip::kZip64Marker16 || NeedsZip64(directory_size) || NeedsZip64(directory_offset);

  record_.clear();
  if (zip64) {
    record_.U32(zip::kZip64EndSignature)
        .U64(zip::kZip64EndRestSize)
        .U16(zip::kVersionZip64)
        .U16(zip::kVersionZip64)
        .U32(0)  // this disk
        .U32(0)  // disk with the directory
        .U64(count)
        .U64(count)
        .U64(directory_size)
        .U64(directory_offset);
    record_.U32(zip::kZip64LocatorSignature)
        .U32(0)  // disk with the zip64 end record
        .U64(directory_offset + directory_size)
        .U32(1);  // total disks
  }
  const auto count16 = zip64 ? zip::kZip64Marker16 : static_cast<std::uint16_t>(count);
  record_.U32(zip::kEndSignature)
      .U16(0)  // this disk
      .U16(0)  // disk with the directory
      .U16(count16)
      .U16(count16)
      .U32(Field32(directory_size, zip64))
      .U32(Field32(directory_offset, zip64))
      .U16(0);  // comment length
  return EmitRecord();
}

// Call it right after the name is appended, where extra fields begin. It adds 9 bytes: id, length,
// one flag byte and the 32-bit time.
void ZipWriter::AppendExtendedTimestamp(std::uint32_t extended_time) {
  const std::array<std::uint8_t, 1> flags{zip::kExtendedTimestampHasModTime};
  record_.U16(zip::kExtendedTimestampId)
      .U16(zip::kExtendedTimestampDataSize)
      .Bytes(flags)
      .U32(extended_time);
}

core::Error ZipWriter::EmitRecord() { return Fail(sink_.Write(record_.view()).error); }

core::Error ZipWriter::Fail(core::Error error) {
  // Later errors do not replace the first, while the caller still gets the error it passed in.
  if (error && !failure_) failure_ = error;
  return error;
}

deflate::DeflateCompressor& ZipWriter::Compressor() {
  if (!compressor_) compressor_.emplace();
  return *compressor_;
}

}  // namespace vorna::res::zip