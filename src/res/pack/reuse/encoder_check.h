#pragma once

// Whether a previous pack's compressed data is what this packer makes.
//
// Taking an entry's data from the previous pack is only worth it when the
// new pack comes out as a fresh pack of the same tree would: byte for byte.
// The previous pack may come from another encoder, or from several; its
// data would still decode to the same content, but the new pack would
// differ from a fresh one. So, before any data is taken, files named by a
// sample of entries spread over the whole previous pack are compressed
// again and compared with their entries. Data of several pieces must
// besides break exactly where this packer cuts files into pieces, or it is
// not taken (the piece-wise proof checks that).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/streams.h"
#include "core/threads/thread_pool.h"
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
// entries proves its encoder to be this packer's. The verdict depends on the
// previous pack and the files alone, never on the workers' timing.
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
//
// The entries are chosen on the thread that made the check, which alone
// uses `previous`'s directory and calls `may_enter`; the probes, which
// compress, run on `pool`'s workers beside whatever else they do (on the
// calling thread when the pool has none), so that nothing waits for the
// check until its verdict is wanted. The probes of the regions start at
// once; those of the further round, when they are needed, start as the
// verdict is asked for, a few at a time: as many as would make up the
// missing evidence, counted in order, so that the verdict is the one a
// probe after another would give. `previous` and `pool` must outlive the
// check, and the pool's workers must be stopped before `previous` goes.
class EncoderCheck {
 public:
  EncoderCheck(PreviousPack& previous, std::string_view root, MayEnter may_enter,
               core::ThreadPool& pool);
  EncoderCheck(const EncoderCheck&) = delete;
  EncoderCheck& operator=(const EncoderCheck&) = delete;

  // The verdict when the probes it rests on are done; nothing while they
  // run. Never waits.
  std::optional<bool> Peek() { return Settle(false); }

  // The verdict, waiting for the probes it rests on.
  bool Verdict() { return *Settle(true); }

 private:
  struct Probe {
    std::future<ProbeOutcome> outcome;
    std::uint64_t evidence = 0;  // what a probe that finds the same bytes adds
  };

  // Counts the probes in order as far as they are done (all of them, with
  // `wait`), starting the further round's as they are needed.
  std::optional<bool> Settle(bool wait);
  // The entry at `index` with its file's path, when the file is there,
  // unchanged as far as its size and time tell, and may be read.
  std::optional<PreviousEntry> Usable(std::size_t index, std::string& path) const;
  void Start(const PreviousEntry& entry, const std::string& path);
  // Starts the further round's next probes; false when no entry is left.
  bool StartFurther();

  PreviousPack& previous_;
  std::string root_;
  MayEnter may_enter_;
  core::ThreadPool& pool_;

  std::deque<Probe> probes_;  // started and not yet counted, in order
  std::vector<std::size_t> probed_in_regions_;
  bool further_ = false;  // in the further round, where enough evidence settles it
  std::size_t next_index_ = 0;  // the further round's next entry
  std::size_t tries_ = 0;
  std::uint64_t evidence_ = 0;
  std::optional<bool> verdict_;
};

// Files up to this size are preferred for probes: compressing them costs
// little.
inline constexpr std::uint64_t kProbeLimit = 64 * 1024;
inline constexpr std::uint64_t kEvidence = 64 * 1024;
inline constexpr std::size_t kRegions = 16;
inline constexpr std::size_t kMaxTries = 1024;

}  // namespace vorna::res::pack