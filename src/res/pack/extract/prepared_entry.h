#pragma once

// What one entry of a pack leaves below the destination: prepared on any
// thread, each file complete but without its name, then put in place in
// pack order on the thread that reports it.

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/fs/destination_tree.h"
#include "core/fs/durable_batch.h"
#include "core/fs/replacement.h"
#include "core/io/streams.h"
#include "vorna-pack/extract.h"

namespace vorna::res::pack {

// An entry read and checked, ready to be put in place.
struct PreparedEntry {
  enum class Kind { file, directory, skipped };

  Kind kind = Kind::skipped;
  SkipReason reason{};           // why it is skipped
  std::string path;              // where a file or directory goes
  core::Replacement file;        // a file's content, complete, not yet at `path`
};

// Paces an entry prepared ahead of its turn, so that it touches the
// destination as preparing the entries one after another would.
class AheadPacing {
 public:
  // Returns once the entry may look at the directories on its way: no
  // earlier file still to be named lies there (ReachOrder::FileInTheWay),
  // since naming it may put a file where a link or nothing was. Or returns
  // with the error that says it is not to be prepared any more.
  virtual core::Error MayReach() = 0;

  // Returns once the entry may make the directories missing on its way,
  // or with the error that says it is not to be prepared any more.
  virtual core::Error MayMakeDirectories() = 0;

  // The entry has reached its directory, or failed to: it makes no
  // directory any more.
  virtual void Reached() = 0;

  // Lets `bytes` more be written to the entry's file, or says why not.
  virtual core::Error MayWrite(std::size_t bytes) = 0;

 protected:
  ~AheadPacing() = default;
};

// Reads `content`, of the entry stored as `name`, to its end, checking it,
// and prepares what it leaves below `tree`, whose root's path is `prefix`: a directory made,
// a complete file not yet named, or the reason it is skipped. An entry
// that leaves no file is read and checked all the same: a damaged entry
// gives its error, whatever its name. `pacing` is given for an entry
// prepared ahead of its turn. Errors name the path.
core::Result<PreparedEntry> PrepareEntry(std::string_view name, core::IReader& content,
                                         std::string_view prefix, core::DestinationTree& tree,
                                         AheadPacing* pacing = nullptr);

// Puts prepared entries in place, in the order given, and reports each.
class EntryPlacer {
 public:
  explicit EntryPlacer(const ExtractOptions& options) : options_(options) {}

  // Gives a file its name; reports the file or directory as written, or
  // the entry `name` as skipped. A file that cannot be named ends the run:
  // its error, then every later call's, is the first failure.
  core::Error Place(std::string_view name, PreparedEntry prepared);

  // Waits until every file placed is on stable storage.
  core::Error Finish() { return placed_.Finish(); }

 private:
  const ExtractOptions& options_;
  core::DurableBatch placed_;
};

}  // namespace vorna::res::pack