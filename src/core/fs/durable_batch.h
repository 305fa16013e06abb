#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/fs/replacement.h"

namespace vorna::core {

// Puts many replacements in place, in the order added, so that all of them
// are on stable storage when Finish returns, with as few flushes as that
// order allows. Each replacement is put in place when it is added, on the
// calling thread, its data on stable storage before its name (see
// os::PendingFile). The names are made durable after the last one is
// given: where one call flushes a whole file system, by one flush of every
// file system touched; on a volume where a later flush covers every name
// given before it (NTFS), by one flush of the file named last there; on
// any other volume, by a flush of each file as it gets its name.
class DurableBatch {
 public:
  // Puts `replacement` in place. Returns its failure or the first one so
  // far; after one, nothing more is put in place.
  Error Add(Replacement replacement);

  // Waits until everything added is on stable storage; returns the first
  // failure.
  Error Finish();

 private:
  // A file system or volume touched.
  struct Volume {
    std::shared_ptr<const os::Directory> directory;  // one of its directories
    std::string path;                                // that directory's, for messages
    bool later_flush_covers_names = false;
    // The file named last on such a volume, kept open for the flush that
    // makes its name and every name before it durable.
    std::optional<Replacement> named_last;
  };

  Error Place(Volume& volume, Replacement replacement);
  Result<Volume*> VolumeOf(const Replacement& replacement);

  std::map<std::uint64_t, Volume> volumes_;
  std::shared_ptr<const os::Directory> last_directory_;  // whose volume is known
  Volume* last_volume_ = nullptr;
  Error first_error_;
};

}  // namespace vorna::core
