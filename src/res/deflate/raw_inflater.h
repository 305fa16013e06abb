#pragma once

// The one raw Deflate decoder (no zlib or gzip wrapper) of the program:
// entry content, the check of an earlier pack's encoder and the proof and
// delimiting of its pieces all decode through it, so that zlib's codes are
// read in one place.

#include <zlib.h>

#include <cstddef>
#include <cstdint>

#include "core/io/streams.h"

namespace vorna::res::deflate {

// What one step of decoding came to.
enum class InflateStatus {
  progress,  // took input or gave output, and the stream goes on
  stalled,   // could take nothing in and give nothing out: the input ran out
  end,       // the final block ended; input after it is left untaken
  corrupt,   // the data breaks RFC 1951
};

struct InflateStep {
  InflateStatus status = InflateStatus::progress;
  std::size_t produced = 0;  // bytes written to the front of the output
};

// Where one step of decoding stopped, for callers that join streams at
// block ends.
struct BlockPosition {
  bool after_block_end = false;  // right after a block's end, or the stream's
  bool in_final_block = false;   // the block begun last carries the final-block bit
  int unused_bits = 0;           // bits of the last byte taken in, not yet used
};

// When a step returns.
enum class InflateStop {
  when_full,     // once the output is full or the input is used up
  at_block_end,  // also at every block's end
};

class RawInflater {
 public:
  // Throws std::bad_alloc when zlib cannot allocate its state.
  RawInflater();
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Ready for a new stream, with `window` (at most the 32 KiB Deflate looks
  // back) as the data just before it, no input left from the last stream
  // and nothing counted as consumed.
  void Restart(core::ByteView window = {});

  // Gives the decoder `input`, in place of any input it has not taken yet.
  // The bytes must stay where they are until they are taken in.
  void Feed(core::ByteView input);

  // Decodes what the input given allows into `out`. A step that finds data
  // breaking RFC 1951 reports it as corrupt, together with the bytes it
  // decoded before. Throws std::bad_alloc when zlib runs out of memory.
  InflateStep Inflate(core::MutableByteView out, InflateStop stop = InflateStop::when_full);

  // Input given but not taken in yet.
  std::size_t pending() const { return input_.size(); }

  // Input taken in since the last Restart: for corrupt data, how far the
  // decoder got before it found the fault.
  std::uint64_t consumed() const { return consumed_; }

  // Where the last step stopped.
  BlockPosition position() const;

 private:
  z_stream stream_{};
  core::ByteView input_;
  std::uint64_t consumed_ = 0;
};

}  // namespace vorna::res::deflate
