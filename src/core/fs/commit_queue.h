#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "core/fs/replacement.h"
#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {

// Commits replacements: each is put in place on the calling thread, in the
// order submitted, and then flushed to stable storage and closed on a
// background thread, so that flushing many files overlaps instead of
// waiting for the disk one file at a time. A second replacement of a path
// is put in place once the first is closed. At most `max_pending`
// replacements (each holding an open file) wait at once; Submit blocks
// beyond that. With no threads, Submit commits each replacement itself
// before it returns.
//
// An exception a commit raises on a background thread (std::bad_alloc, a
// core::Fault) never ends that thread's work: the first one is rethrown on
// the thread that uses the queue, by the next Submit or Finish.
class CommitQueue {
 public:
  // Throws std::system_error when a thread cannot be started, after
  // stopping those that were.
  CommitQueue(unsigned threads, std::size_t max_pending);
  // Waits for the pending commits; their errors and exceptions are then
  // lost.
  ~CommitQueue();
  CommitQueue(const CommitQueue&) = delete;
  CommitQueue& operator=(const CommitQueue&) = delete;

  // Puts `replacement` in place and queues it for flushing. Returns its own
  // error, or the first commit error met so far, in which case
  // `replacement` is discarded: once one failed, nothing more is put in
  // place. Likewise rethrows the first exception of a commit.
  Error Submit(Replacement replacement) EXCLUDES(mutex_);

  // Waits until every queued replacement is committed and returns the first
  // commit error, or rethrows the first exception of a commit.
  Error Finish() EXCLUDES(mutex_);

 private:
  void Work() EXCLUDES(mutex_);
  // Waits until nothing is queued or being committed.
  void WaitUntilIdle(MutexLock& lock) REQUIRES(mutex_);
  void Stop() EXCLUDES(mutex_);

  Mutex mutex_;
  ConditionVariable changed_;
  std::deque<Replacement> queue_ GUARDED_BY(mutex_);
  // Paths being put in place, queued or being committed.
  std::set<std::string> in_flight_ GUARDED_BY(mutex_);
  std::size_t max_pending_;
  std::size_t busy_ GUARDED_BY(mutex_) = 0;
  bool stopping_ GUARDED_BY(mutex_) = false;
  Error first_error_ GUARDED_BY(mutex_);
  std::exception_ptr first_fault_ GUARDED_BY(mutex_);  // what a commit threw, for the caller
  std::vector<std::jthread> workers_;
};

}  // namespace vorna::core