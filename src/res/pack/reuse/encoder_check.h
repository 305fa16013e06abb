#pragma once

// Whether a previous pack's compressed data is what this packer makes.
//
// Taking an entry's data from the previous pack is only worth it when the
// new pack comes out as a fresh pack of the same tree would: byte for byte.
// The previous pack may come from another encoder, or from several; its
// data would still decode to the same content, but the new pack would
// differ from a fresh one. So, before the walk and before any data is
// taken, files named by a sample of entries spread over the whole previous
// pack are compressed again and compared with their entries. Data of
// several pieces must besides break exactly where this packer cuts files
// into pieces, or it is not taken (the piece-wise proof checks that).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/io/streams.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/reuse/previous_pack.h"

namespace vorna::res::pack {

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

// Decides from a directory's relative name whether the walk enters it.
using MayEnter = std::function<bool(const std::string& relative_name)>;

// Whether the data of `previous` may be taken: true when a sample of its
// entries proves its encoder to be this packer's. Settled once, before the
// walk, so that neither the walk nor the workers' timing decide it.
//
// The sample is chosen in the previous pack's entry order (for a pack this
// tool wrote, the walk order of the tree it was made of): the previous
// pack is cut into kRegions runs of consecutive entries, and in each run the
// first entry of at most kProbeLimit bytes whose file is unchanged is
// probed (ProbeFile), its file found as `root` joined with the entry's
// name. Should those add up to less than kEvidence bytes, further entries
// are probed in order, of any size, until they do. Another encoder found in
// any probe rules the previous pack out; so does too little evidence, since
// a few bytes compress alike in many encoders.
//
// Only names that stay below `root` are ever read: a name from the previous
// pack must begin with "\" and hold no empty, "." or ".." element, no "/",
// ":" or NUL; and every directory on the way must be one `may_enter` lets
// the walk into (empty: every one). Each of the two rounds looks at no more
// than kMaxTries entries, so a pack from another tree costs little.
bool IsOwnEncoder(PreviousPack& previous, std::string_view root, const MayEnter& may_enter);

// Files up to this size are preferred for probes: compressing them costs
// little.
inline constexpr std::uint64_t kProbeLimit = 64 * 1024;
inline constexpr std::uint64_t kEvidence = 64 * 1024;
inline constexpr std::size_t kRegions = 16;
inline constexpr std::size_t kMaxTries = 1024;

}  // namespace vorna::res::pack