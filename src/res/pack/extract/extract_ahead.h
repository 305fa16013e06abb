#pragma once

// Prepares the entries of a pack on threads of their own, each file
// written whole into a pending file in its directory, ahead of the thread
// that puts them in place in pack order. A long entry then holds up only
// its own name: the entries after it are written meanwhile.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/fs/destination_tree.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// Up to `workers` threads, no more than there are processors, take the
// entries of `archive` in central directory order, one whole entry at a
// time, and prepare each below `tree` (PrepareEntry) in a branch of their
// own. The entries prepared and not yet taken are bounded on disk,
// whatever a pack holds:
// - at most kAheadEntries are taken by workers ahead of the one the taker
//   is on, and no more than half the files with a temporary name that a
//   signal can still remove (os::TemporaryNamesRemovedOnSignal) until
//   every file is known to be unnamed;
// - their files hold at most kAheadBytes;
// - they have made at most kMadeAheadDirectories directories.
// A worker waits while its entry has no room; the entry being taken never
// waits, so the run always makes progress.
//
// What the taker sees is what preparing each entry on its own thread would
// give, in the same order. An exception a worker meets (core::Fault,
// std::bad_alloc) is rethrown on the taker's thread by the call that
// reaches its entry.
//
// When the object goes, before every entry was taken (a failure, an
// exception), the workers are stopped and joined, every file not taken is
// removed, and then every directory made for an entry not taken, deepest
// first, if it is empty and no directory entry taken named it.
//
// All calls come from the thread that made the object. The archive and its
// source must outlive the object, and the source must allow reads from
// several threads at once.
class ExtractAhead {
 public:
  static constexpr std::size_t kAheadEntries = 256;
  static constexpr std::uint64_t kAheadBytes = 256 * 1024 * 1024;
  static constexpr std::size_t kMadeAheadDirectories = 4096;

  // Starts the workers (at least one). Throws std::system_error when a
  // thread cannot be started, after joining those that were.
  ExtractAhead(const zip::ZipReader& archive, const core::DestinationTree& tree,
               std::string prefix, unsigned workers);
  ~ExtractAhead();
  ExtractAhead(const ExtractAhead&) = delete;
  ExtractAhead& operator=(const ExtractAhead&) = delete;

  // The next entry prepared, in order, once per entry: what it leaves, or
  // the error that ends the run.
  core::Result<PreparedEntry> TakeNext();

 private:
  // One claimed entry and what its worker made of it.
  struct Slot {
    bool finished = false;
    core::Result<PreparedEntry> prepared;
    std::exception_ptr fault;
    std::uint64_t bytes = 0;          // written to its file so far
    std::vector<std::string> made;  // directories made for it
  };

  // Lets the file of entry `index` grow while it has room.
  class Allowance final : public WriteAllowance {
   public:
    Allowance(ExtractAhead& owner, std::size_t index) : owner_(owner), index_(index) {}
    core::Error Take(std::size_t bytes) override;

   private:
    ExtractAhead& owner_;
    std::size_t index_;
  };

  void Work(const zip::ZipReader& archive, core::DestinationTree tree);
  void Prepare(const zip::ZipReader& archive, std::size_t index, core::DestinationTree& tree);
  void Finish(std::size_t index, core::Result<PreparedEntry> prepared, std::exception_ptr fault,
              std::vector<std::string> made);
  // How many entries may be claimed from the one being taken on.
  std::size_t ClaimLimit() const;  // with mutex_ held
  // Whether workers waiting to claim may go on: a batch of entries has
  // been taken since the limit was reached.
  bool CanRefill() const;  // with mutex_ held
  // Stops and joins the workers, then drops what was not taken.
  void Shutdown() noexcept;
  void Stop();
  void RemoveDirectoriesMadeAhead();
  Slot& SlotOf(std::size_t index) { return slots_[index - current_]; }

  const std::string prefix_;
  core::DestinationTree tree_;  // for removing what was made ahead
  const std::size_t named_limit_;
  std::set<std::string> kept_directories_;  // named by directory entries taken

  std::mutex mutex_;
  std::condition_variable taker_wake_;  // the current entry, a worker's end
  std::condition_variable room_wake_;   // the current entry moved on
  std::condition_variable claim_wake_;  // room to claim more entries
  std::deque<Slot> slots_;       // entries claimed and not yet taken, from current_
  std::size_t current_ = 0;      // the entry the taker is on, or is about to take
  std::size_t next_claim_ = 0;   // the entry the next free worker claims
  std::uint64_t ahead_bytes_ = 0;  // bytes of the entries after current_
  std::size_t made_ahead_ = 0;   // directories made for entries not yet taken
  bool files_seen_ = false;      // some file was prepared
  bool named_seen_ = false;      // some file had a temporary name
  unsigned running_ = 0;         // workers that have not returned
  unsigned room_waiters_ = 0;    // workers waiting on room_wake_
  unsigned claim_waiters_ = 0;   // workers waiting on claim_wake_
  bool stopping_ = false;
  std::exception_ptr fault_;  // the first one a worker met outside its entries

  std::vector<std::thread> workers_;  // last: started once everything else is in place
};

}  // namespace vorna::res::pack