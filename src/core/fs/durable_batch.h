#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/error.h"
#include "core/fs/commit_queue.h"
#include "core/fs/replacement.h"

namespace vorna::core {

// Puts many replacements in place so that all of them are on stable storage
// when Finish returns, as cheaply as the OS allows. Each replacement is put
// in place when it is added, on the calling thread. Where one call flushes a
// whole file system, every file system touched is flushed once at the end;
// elsewhere each file is flushed on a background thread (CommitQueue), or
// on the calling thread when VORNA_PACK_THREADS=1.
class DurableBatch {
 public:
  DurableBatch();

  // Puts `replacement` in place. Returns its failure or the first one so
  // far; after one, nothing more is put in place.
  Error Add(Replacement replacement);

  // Waits until everything added is on stable storage; returns the first
  // failure.
  Error Finish();

 private:
  static constexpr std::size_t kMaxPendingFlushes = 64;  // each holds an open file

  Error RecordFileSystemOf(const Replacement& replacement);

  // A directory on a file system touched, and its path for messages.
  struct Volume {
    std::shared_ptr<const os::Directory> directory;
    std::string path;
  };

  std::optional<CommitQueue> queue_;  // when flushing file by file
  std::map<std::uint64_t, Volume> volumes_;
  std::shared_ptr<const os::Directory> last_directory_;  // whose volume is known
  Error first_error_;
};

}  // namespace vorna::core