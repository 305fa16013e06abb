#pragma once

// A raw Deflate decoder (no zlib or gzip wrapper) that lives as long as the
// value, for callers that drive inflate themselves.

#include <zlib.h>

#include "core/io/streams.h"

namespace vorna::res::deflate {

class RawInflater {
 public:
  // Throws std::bad_alloc when zlib cannot allocate its state.
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // The decoder, ready for a new stream, with `window` (at most the 32 KiB
  // Deflate looks back) as the data just before it, and no input left from
  // the last stream.
  z_stream& Restart(core::ByteView window = {});

 private:
  z_stream stream_{};
};

}  // namespace vorna::res::deflate