#pragma once

// The reading side of ZIP bodies: opens an archive in place over a
// random-access source and streams each entry's content, checking sizes and
// CRC-32 as it goes. Accepts more than our writer produces: zip64 records,
// stored entries, other writers' extra fields and bytes before the archive.
//
// Error texts are fixed, since the unpack command prints them:
//   "zip: not a valid zip file", "zip: unsupported compression algorithm",
//   "zip: checksum error", "unexpected EOF", "EOF" and
//   "flate: corrupt input before offset N".
// Read errors of the source are passed on unchanged.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/io.h"
#include "core/zoned_time.h"

namespace res::zip {

// An entry's modification time: the instant with the fixed UTC offset the
// archive's MS-DOS fields suggest (see ZipEntry::modified).
using ZonedTime = core::ZonedTime;

// A read-only view of `length` bytes of `source` starting at `start`.
// Offsets are relative to `start`. A read that reaches past the end delivers
// the bytes inside the view and reports Error::Eof(). Keeps a reference to
// `source`, which must outlive the view.
class ReaderWindow final : public core::IReaderAt {
 public:
  ReaderWindow() = default;
  ReaderWindow(core::IReaderAt& source, std::int64_t start, std::int64_t length);

  std::int64_t size() const { return length_; }
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override;

 private:
  core::IReaderAt* source_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
};

// One entry as the central directory describes it.
struct ZipEntry {
  std::string name;  // the stored bytes, NUL bytes and all
  // Without a time extra field: the MS-DOS fields read as UTC. With one: its
  // instant, shown at the offset the MS-DOS fields differ from it by
  // (rounded to 15 minutes; UTC when out of range or both fields are 0).
  ZonedTime modified;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;    // zip64 value when the field says so
  std::uint64_t uncompressed_size = 0;  // likewise
  std::uint32_t external_attributes = 0;
  // The local header's offset in the source, the archive's base offset
  // already added. Offsets that fit no source are kept as INT64_MAX.
  std::int64_t local_header_offset = 0;

  // A name ending in "/" marks a directory entry: it has no content.
  bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

class ZipReader {
 public:
  // An archive with no entries over no source.
  ZipReader() = default;

  // Opens the archive that fills the first `size` bytes of `source`: finds
  // the end record (and the zip64 records it points to) and reads the whole
  // central directory. Keeps a reference to `source`, which must outlive the
  // reader and every stream it opens.
  //
  // On failure the error reads "zip: not a valid zip file", "unexpected EOF"
  // (a directory header cut short), "EOF" (a zip64 end record outside the
  // source) or is a read error of the source.
  static core::Result<ZipReader> Open(core::IReaderAt& source, std::int64_t size);

  // The entries in central directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // A stream of the entry's uncompressed content. Reading it checks, when
  // the data ends, the size and the CRC-32 against the central directory and
  // reports a mismatch as the read's error; Error::Eof() means the content
  // was complete and correct.
  //
  // Fails with "EOF" when the local header lies outside the source,
  // "zip: not a valid zip file" when it lacks its signature, and
  // "zip: unsupported compression algorithm" for methods other than stored
  // and Deflate.
  core::Result<std::unique_ptr<core::IReader>> OpenEntry(const ZipEntry& entry) const;

  // Where the entry's compressed data begins in the source, as its local
  // header says; its length is the entry's compressed size. Fails as
  // OpenEntry does when the local header lies outside the source or lacks
  // its signature.
  core::Result<std::uint64_t> DataOffset(const ZipEntry& entry) const;

 private:
  ReaderWindow source_;
  std::vector<ZipEntry> entries_;
};

}  // namespace res::zip
