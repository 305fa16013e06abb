#pragma once

// Writes the ZIP body of a pack in one forward pass.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/io/block_bytes.h"
#include "core/io/little_endian.h"
#include "core/io/streams.h"
#include "core/platform/file_info.h"
#include "res/deflate/deflate_compressor.h"

namespace vorna::res::zip {

// What an entry's records say about it before its data.
struct ZipEntryHeader {
  std::string name;                     // bytes as stored
  core::Instant modified;               // the file's modification instant
  std::int32_t utc_offset_seconds = 0;  // the local zone's offset at `modified`
};

// How AddEntry went when no error arose.
enum class AddStatus {
  added,          // the local header is written; the entry takes data
  name_too_long,  // refused: nothing of it written, no central record
};

// Writes a ZIP archive to a forward-only sink: per entry a local header,
// Deflate data and a data descriptor; then the central directory, the zip64
// end records when the counts or offsets need them, and the end record.
// Nothing is ever sought back or rewritten. Every record reaches the sink
// in one write (the central directory's several to a write); data compressed here goes out in pieces of
// deflate::DeflateCompressor::kOutputChunk bytes (an entry's last piece is shorter),
// data compressed elsewhere in the pieces the caller hands over.
//
// Once the sink has failed, every later call returns that error and
// writes nothing more. Calls out of order (data with no entry open, an
// entry fed both by Write and WriteCompressed, anything after Finish)
// return an ERR and write nothing.
class ZipWriter {
 public:
  explicit ZipWriter(core::IWriter& sink);
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Completes the open entry, if any (its compressed stream ended, its data
  // descriptor written), then starts a new one by writing its local header.
  // A name longer than 65,535 bytes is refused with AddStatus::name_too_long
  // and no error: nothing of that entry is written and no entry is open
  // afterwards. On failure returns the sink's error.
  core::Result<AddStatus> AddEntry(const ZipEntryHeader& header);

  // Uncompressed bytes of the open entry: they count into its CRC-32 and
  // uncompressed size, and are compressed (raw Deflate, level 9) on the way
  // to the sink.
  core::Error Write(core::ByteView data);

  // For data compressed elsewhere: appends raw Deflate bytes to the open
  // entry as they are. The caller supplies the whole stream, final block
  // included, and its checksum through SetEntryChecksum. An entry takes
  // either Write or this, never both.
  core::Error WriteCompressed(core::ByteView deflate_bytes);

  // The CRC-32 and uncompressed size of the open entry's data when that
  // data comes through WriteCompressed. Refused for an entry fed by Write.
  core::Error SetEntryChecksum(std::uint32_t crc, std::uint64_t uncompressed_size);

  // Completes the open entry and writes the central directory, the zip64
  // end records when required and the end record. When completing the
  // entry fails, returns that error and writes nothing more.
  core::Error Finish();

  // Bytes handed to the sink so far: the body offset of the next record.
  std::uint64_t offset() const { return sink_.count(); }

 private:
  // Passes bytes to the sink and counts them.
  class CountingSink final : public core::IWriter {
   public:
    explicit CountingSink(core::IWriter& sink) : sink_(sink) {}
    core::IoResult Write(core::ByteView data) override;
    std::uint64_t count() const { return count_; }

   private:
    core::IWriter& sink_;
    std::uint64_t count_ = 0;
  };

  // What the records of the open entry need of it.
  struct Entry {
    std::string name;
    std::uint16_t flags = 0;
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t extended_time = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
  };

  // Where the open entry's data comes from.
  enum class DataSource { none_yet, compressor, caller };

  // Checks that an entry is open and takes its data from `source`; the
  // first data of an entry decides its source.
  core::Error UseDataSource(DataSource source);
  core::Error CompleteEntry();
  // Keeps the central record of a completed entry for Finish.
  void AppendCentralHeader(const Entry& entry);
  core::Error WriteEndRecords(std::uint64_t directory_offset, std::uint64_t directory_size);
  void AppendExtendedTimestamp(std::uint32_t extended_time);
  // Hands the built record to the sink as one write.
  core::Error EmitRecord();
  // Keeps the first failure; every later call returns it.
  core::Error Fail(core::Error error);
  deflate::DeflateCompressor& Compressor();

  CountingSink sink_;
  core::le::Builder record_;
  Entry open_entry_;
  // The central records of the completed entries, as bytes: the directory
  // costs its own size, whatever the entry count.
  core::BlockBytes central_;
  std::uint64_t count_ = 0;  // entries completed
  std::optional<deflate::DeflateCompressor> compressor_;  // made on first use

  bool entry_open_ = false;
  bool finished_ = false;
  DataSource data_source_ = DataSource::none_yet;
  std::uint64_t data_start_ = 0;
  std::uint32_t caller_crc_ = 0;
  std::uint64_t caller_uncompressed_size_ = 0;
  core::Error failure_;
};

}  // namespace vorna::res::zip