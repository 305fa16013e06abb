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
#include <string_view>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/zip/central_directory.h"
#include "res/zip/reader_window.h"
#include "res/zip/zip_entry.h"

namespace vorna::res::zip {

class ZipReader {
 public:
  // An archive with no entries over no source.
  ZipReader() = default;

  // Opens the archive that fills the first `size` bytes of `source`: finds
  // the end record (and the zip64 records it points to) and reads the whole
  // central directory in one read, keeping it as it was read
  // (CentralDirectory). Keeps a reference to `source`, which must outlive
  // the reader and every stream it opens.
  //
  // The directory alone must show that no two entries share bytes: taken
  // in the order of their local header offsets, each entry's local header
  // (30 bytes), its name as the directory gives it and its compressed data
  // end at or before the next entry's local header, and the last entry's
  // at or before the central directory. An archive whose entries overlap,
  // or whose local headers lie outside the source, reads "zip: not a valid
  // zip file": entries sharing data would let a small archive unpack to any
  // size.
  //
  // On failure the error reads "zip: not a valid zip file", "unexpected EOF"
  // (a directory header cut short), "EOF" (a zip64 end record outside the
  // source) or is a read error of the source.
  static core::Result<ZipReader> Open(core::IReaderAt& source, std::int64_t size);

  // The number of entries.
  std::size_t count() const { return directory_.count(); }

  // Entry `index`, counted from 0 in central directory order, decoded;
  // `index` must be less than count().
  ZipEntry entry(std::size_t index) const { return directory_.entry(index); }

  // The name of entry `index` alone, as entry(index) gives it, without
  // decoding the rest.
  std::string_view name(std::size_t index) const { return directory_.name(index); }

  // A stream of the uncompressed content of entry `index`. Reading it
  // checks, when the data ends, the size and the CRC-32 against the central
  // directory and reports a mismatch as the read's error; Error::Eof()
  // means the content was complete and correct.
  //
  // Fails with "zip: not a valid zip file" when the local header lacks its
  // signature or its own name and extra field lengths put the compressed
  // data past the entry's data_limit, and with "zip: unsupported
  // compression algorithm" for methods other than stored and Deflate.
  core::Result<std::unique_ptr<core::IReader>> OpenEntry(std::size_t index) const;

  // Where the compressed data of entry `index` begins in the source, as its
  // local header says; its length is the entry's compressed size, and it
  // ends by the entry's data_limit. Fails as OpenEntry does when the local
  // header lacks its signature or places the data past that limit.
  core::Result<std::uint64_t> DataOffset(std::size_t index) const;

 private:
  core::Result<std::uint64_t> DataOffset(const ZipEntry& entry) const;

  ReaderWindow source_;
  CentralDirectory directory_;
};

}  // namespace vorna::res::zip
