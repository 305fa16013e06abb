#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/commit_queue.h"
#include "core/error.h"
#include "core/replacement.h"

namespace core {

// Puts many replacements in place so that all of them are on stable storage
// when Finish returns, as cheaply as the OS allows. Where one call flushes a
// whole file system, each replacement is put in place at once and every
// file system touched is flushed once at the end; elsewhere each file is
// flushed on a background thread (CommitQueue), or on the calling thread
// when VORNA_PACK_THREADS=1.
class DurableBatch {
 public:
  DurableBatch();

  // Puts `replacement` in place, or queues it. Returns the first failure so
  // far; after one, nothing more is put in place.
  Error Add(Replacement replacement);

  // Waits until everything added is on stable storage; returns the first
  // failure.
  Error Finish();

 private:
  // Flushing file by file: threads that wait on the disk, not the processor;
  // VORNA_PACK_THREADS may ask for fewer.
  static constexpr unsigned kFlushThreads = 8;
  static constexpr std::size_t kMaxPendingFlushes = 64;  // each holds an open file

  Error RecordFileSystemOf(const std::string& path);

  std::optional<CommitQueue> queue_;              // when flushing file by file
  std::map<std::uint64_t, std::string> volumes_;  // a directory on each file system touched
  std::string last_directory_;
  Error first_error_;
};

}  // namespace core
