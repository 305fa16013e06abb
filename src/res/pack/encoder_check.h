#pragma once

// Whether a previous pack's compressed data is what this packer makes.
//
// Taking an entry's data from the previous pack is only worth it when the
// new pack comes out as a fresh pack of the same tree would: byte for byte.
// The previous pack may come from another encoder; its data would still
// decode to the same content, but the new pack would differ from a fresh
// one. So, in walk order, files are compressed again and compared with
// their entries before any data is taken: small ones whole, whose
// compression the new pack uses anyway, and, where no small file has
// settled the question yet, the first piece of a larger one. Data of
// several pieces must besides break exactly where this packer cuts files
// into pieces (CheckContent checks that).

#include <cstdint>
#include <string>

#include "core/io/streams.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/previous_pack.h"

namespace res::pack {

// What compressing the start of a file again tells about the previous
// pack's encoder.
enum class ProbeOutcome {
  same,     // the same bytes
  other,    // other bytes for the same content: another encoder
  unknown,  // the content differs, or could not be read
};

// Compares `first_piece`, this packer's compression of `piece` (the first
// min(entry.size, deflate::kChunkSize) bytes of a file; all of them when
// that is the whole entry), with the start of `entry`'s data.
ProbeOutcome CompareFirstPiece(core::IReaderAt& body, const PreviousEntry& entry,
                               core::ByteView piece, const deflate::DeflatedChunk& first_piece);

// Reads the first piece of the file at `path`, compresses it and compares
// it (CompareFirstPiece). A file that cannot be read gives unknown.
ProbeOutcome ProbeFile(core::IReaderAt& body, const PreviousEntry& entry, const std::string& path);

// The previous pack's standing with this packer, learnt from probes.
// Used on the calling thread only.
class EncoderCheck {
 public:
  enum class Standing { unknown, same, other };

  Standing standing() const { return standing_; }

  // Takes in a probe that compared `bytes` bytes of content. Another
  // encoder settles the standing at once; matches settle it once they add
  // up to kEvidence bytes, since a few bytes compress alike in many
  // encoders.
  void Record(ProbeOutcome outcome, std::uint64_t bytes);

  // Files up to this size are probed whole while the standing is unknown:
  // compressing them costs little and their compression goes into the new
  // pack.
  static constexpr std::uint64_t kProbeLimit = 64 * 1024;
  static constexpr std::uint64_t kEvidence = 64 * 1024;

 private:
  Standing standing_ = Standing::unknown;
  std::uint64_t evidence_ = 0;
};

}  // namespace res::pack
