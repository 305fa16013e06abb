#pragma once

// Raw Deflate at the highest level, with the CRC-32 of the input.

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"
#include "res/deflate/deflate_stream.h"

namespace vorna::res::deflate {

// Compresses one stream at a time into a raw Deflate stream (no zlib or gzip
// wrapper) at level 9, and keeps the CRC-32 and the length of the
// uncompressed bytes. Output is collected in a buffer of kOutputChunk bytes
// and handed to the caller's writer each time the buffer fills, so memory
// stays flat whatever the stream's length.
class DeflateCompressor {
 public:
  static constexpr std::size_t kOutputChunk = 128 * 1024;

  // Throws std::bad_alloc when zlib cannot allocate its state.
  DeflateCompressor();

  // Starts a fresh stream: no history, checksum and length back to zero.
  void Reset();

  // Compresses `data`. Every full output buffer goes to `out`; an error of
  // `out` is returned.
  core::Error Write(core::ByteView data, core::IWriter& out);

  // Ends the stream with its final block and hands all remaining output to
  // `out`. The stream takes no more data until Reset().
  core::Error Finish(core::IWriter& out);

  std::uint32_t crc32() const { return crc_; }
  std::uint64_t bytes_in() const { return bytes_in_; }

 private:
  // Runs deflate with `flush` until it needs more input (or, for Z_FINISH,
  // until the stream ends), emptying the output buffer whenever it is full.
  core::Error Deflate(int flush, core::IWriter& out);
  core::Error Drain(core::IWriter& out);

  DeflateStream stream_;
  std::vector<std::uint8_t> output_;
  std::uint32_t crc_ = 0;
  std::uint64_t bytes_in_ = 0;
};

}  // namespace vorna::res::deflate