#pragma once

// One entry's content read in pieces, as vorna_pack_stream_read promises
// it: no empty piece before the end, and the end only once the checks have
// passed. After the end, and after a failure, every read gives the same.

#include <cstddef>
#include <memory>

#include "core/error.h"
#include "core/io/streams.h"

namespace vorna::capi {

class EntryStream {
 public:
  // Reads `content`, a stream of PackReader::OpenEntry.
  explicit EntryStream(std::unique_ptr<core::IReader> content);

  // Fills the front of `buffer`, which is not empty, with the next bytes
  // and returns their count: 0 once the content has ended and passed its
  // checks. On failure returns the content's error, and the same error for
  // every later read.
  core::Result<std::size_t> Read(core::MutableByteView buffer);

 private:
  std::unique_ptr<core::IReader> content_;
  bool ended_ = false;
  core::Error failure_;
};

// Reads the entry `content` holds to its end through `piece`, which is not
// empty: no error when it passes its checks, otherwise its failure.
core::Error ReadToTheEnd(EntryStream& content, core::MutableByteView piece);

}  // namespace vorna::capi
