#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/replacement.h"

namespace core {

// Commits replacements: each is put in place on the calling thread, in the
// order submitted, and then flushed to stable storage and closed on a
// background thread, so that flushing many files overlaps instead of
// waiting for the disk one file at a time. A second replacement of a path
// is put in place once the first is closed. At most `max_pending`
// replacements (each holding an open file) wait at once; Submit blocks
// beyond that. With no threads, Submit commits each replacement itself
// before it returns.
class CommitQueue {
 public:
  CommitQueue(unsigned threads, std::size_t max_pending);
  // Waits for the pending commits; their errors are then lost.
  ~CommitQueue();
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Puts `replacement` in place and queues it for flushing. Returns its own
  // error, or the first commit error met so far, in which case
  // `replacement` is discarded: once one failed, nothing more is put in
  // place.
  Error Submit(Replacement replacement);

  // Waits until every queued replacement is committed and returns the first
  // commit error.
  Error Finish();

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Replacement> queue_;
  std::set<std::string> in_flight_;  // paths being put in place, queued or being committed
  std::size_t max_pending_;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  Error first_error_;
  std::vector<std::jthread> workers_;
};

}  // namespace core
