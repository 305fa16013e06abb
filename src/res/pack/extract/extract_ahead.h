#pragma once

// Prepares the entries of a pack on threads of their own, each file
// written whole into a pending file in its directory, ahead of the thread
// that puts them in place in pack order. A long entry then holds up only
// its own name: the entries after it are written meanwhile.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/fs/destination_tree.h"
#include "core/threads/ordered_ahead.h"
#include "core/threads/thread_annotations.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/pack/extract/reach_order.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// Up to `workers` threads, no more than there are processors, take the
// entries of `archive` from `first` on in central directory order, one
// whole entry at a time (core::OrderedAhead), and prepare each below `tree`
// (PrepareEntry) in a branch of their own. The entries prepared and not yet
// taken are bounded on disk, whatever a pack holds:
// - at most kAheadEntries are taken by workers ahead of the one the taker
//   is on, and no more than half the files with a temporary name that a
//   signal can still remove (os::TemporaryNamesRemovedOnSignal) until
//   every file is known to be unnamed;
// - their files hold at most kAheadBytes;
// - they have made at most kMadeAheadDirectories directories.
// A worker waits while its entry has no room; the entry being taken never
// waits, so the run always makes progress.
//
// The destination changes as preparing the entries one after another
// would change it. Files get their names only in pack order, on the
// taker's thread; what workers do to the destination's names is make
// directories. An entry looks at its way only once the last file before it
// that lies there (ReachOrder::FileInTheWay) has its name, since that name
// may replace a link or stand where a directory is to be. Then an entry
// whose directories are all there goes at once; one that has to make a
// directory waits until every entry before it has reached its own. A
// directory that an entry makes is therefore one that no entry before it
// reaches, and one that fails, or stands in the way of a file, as it would
// have in turn. The destination itself must exist before the object is made.
//
// What the taker sees is what preparing each entry on its own thread would
// give, in the same order, except where a worker met an error: an error
// met ahead of an entry's turn may come of the work ahead itself (files
// written ahead hold disk space and descriptors), so the entry is handed
// back to be prepared in turn, by the taker, once this object and
// everything made ahead are gone. An exception a worker meets
// (core::Fault, std::bad_alloc) is rethrown on the taker's thread by the
// call that reaches its entry.
//
// When the object goes, before every entry was taken (a failure, an
// exception, an entry handed back), the workers are stopped and joined,
// every file not taken is removed, and then every directory made for an
// entry not taken, deepest first, if it is empty.
//
// All calls come from the thread that made the object. The archive, the
// order and the archive's source must outlive the object, and the source
// must allow reads from several threads at once.
class ExtractAhead {
 public:
  static constexpr std::size_t kAheadEntries = 256;
  static constexpr std::uint64_t kAheadBytes = 256 * 1024 * 1024;
  static constexpr std::size_t kMadeAheadDirectories = 4096;

  // Starts the workers (at least one) for the entries from `first`, which
  // is less than their count. Throws std::system_error when a thread cannot
  // be started, after joining those that were.
  ExtractAhead(const zip::ZipReader& archive, const ReachOrder& order, std::size_t first,
               const core::DestinationTree& tree, std::string prefix, unsigned workers);
  ~ExtractAhead();
  ExtractAhead(const ExtractAhead&) = delete;
  ExtractAhead& operator=(const ExtractAhead&) = delete;

  // The next entry prepared, in order, once per entry, called once the
  // entry before it has been put in place: what it leaves, or nothing when
  // its worker met an error, which only its own turn can tell. The caller
  // then drops this object and prepares that entry and the rest in turn.
  std::optional<PreparedEntry> TakeNext() EXCLUDES(ahead_.mutex());

 private:
  // One claimed entry and what its worker made of it.
  struct Slot {
    bool finished = false;
    bool reached = false;  // its directory is reached, or will not be
    core::Result<PreparedEntry> prepared;
    std::exception_ptr fault;
    std::uint64_t bytes = 0;          // written to its file so far
    std::vector<std::string> made;  // directories made for it
  };

  using Ahead = core::OrderedAhead<Slot>;

  // Paces the preparing of entry `index`.
  class Pacing final : public AheadPacing {
   public:
    Pacing(ExtractAhead& owner, std::size_t index) : owner_(owner), index_(index) {}
    core::Error MayReach() override { return owner_.MayReach(index_); }
    core::Error MayMakeDirectories() override { return owner_.MayMakeDirectories(index_); }
    void Reached() override { owner_.Reached(index_); }
    core::Error MayWrite(std::size_t bytes) override { return owner_.MayWrite(index_, bytes); }

   private:
    ExtractAhead& owner_;
    std::size_t index_;
  };

  void Work();
  void Prepare(std::size_t index, core::DestinationTree& tree);
  // The pacing of entry `index` (AheadPacing).
  core::Error MayReach(std::size_t index) EXCLUDES(ahead_.mutex());
  core::Error MayMakeDirectories(std::size_t index) EXCLUDES(ahead_.mutex());
  void Reached(std::size_t index) EXCLUDES(ahead_.mutex());
  core::Error MayWrite(std::size_t index, std::size_t bytes) EXCLUDES(ahead_.mutex());
  void Finish(std::size_t index, core::Result<PreparedEntry> prepared, std::exception_ptr fault,
              std::vector<std::string> made) EXCLUDES(ahead_.mutex());
  // How many entries may be claimed from the one being taken on, and how
  // many must be taken before workers claim again once they are.
  Ahead::ClaimRoom Room() const REQUIRES(ahead_.mutex());
  // Moves reached_below_ past every entry that has reached its directory
  // or reaches none; true when it moved.
  bool AdvanceReached() REQUIRES(ahead_.mutex());
  // Stops and joins the workers, then drops what was not taken.
  void Shutdown() noexcept;
  void RemoveDirectoriesMadeAhead();

  static core::Error Stopped();

  const zip::ZipReader& archive_;
  const ReachOrder& order_;
  const std::string prefix_;
  core::DestinationTree tree_;  // branched for each worker, and for removing what was made ahead
  const std::size_t named_limit_;

  // Every entry before it is in place.
  std::size_t placed_ GUARDED_BY(ahead_.mutex());
  // Every entry before it has reached its directory.
  std::size_t reached_below_ GUARDED_BY(ahead_.mutex());
  // Bytes of the entries after the current one.
  std::uint64_t ahead_bytes_ GUARDED_BY(ahead_.mutex()) = 0;
  // Directories made for entries not yet taken.
  std::size_t made_ahead_ GUARDED_BY(ahead_.mutex()) = 0;
  bool files_seen_ GUARDED_BY(ahead_.mutex()) = false;  // some file was prepared
  bool named_seen_ GUARDED_BY(ahead_.mutex()) = false;  // some file had a temporary name

  Ahead ahead_;  // last: its workers stop before anything else goes
};

}  // namespace vorna::res::pack
