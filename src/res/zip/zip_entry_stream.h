#pragma once

// The content streams behind ZipReader::OpenEntry: stored or inflated data,
// counted and checksummed, checked against the central directory when it
// ends.

#include <cstdint>
#include <memory>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/zip/reader_window.h"
#include "res/zip/zip_entry.h"

namespace vorna::res::zip {

// The content stream of `entry`, whose compressed data starts at
// `data_offset` in `source` (the local header already read and checked).
// A directory entry yields no bytes: Eof, or "zip: not a valid zip file"
// when the directory claims a size. Otherwise the stream delivers the
// stored or inflated bytes; when they end it checks the size and the CRC-32
// (and the data descriptor's CRC-32 when the flags announce one) and reports
// Eof for a complete, correct content or the mismatch as the read's error.
// The first error sticks.
//
// Fails with "zip: unsupported compression algorithm" for methods other
// than stored and Deflate. Keeps a copy of `source`, whose underlying
// source must outlive the stream.
core::Result<std::unique_ptr<core::IReader>> OpenEntryContent(const ReaderWindow& source,
                                                              const ZipEntry& entry,
                                                              std::uint64_t data_offset);

}  // namespace vorna::res::zip