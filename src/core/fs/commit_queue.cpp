#include "core/fs/commit_queue.h"

#include <algorithm>

namespace vorna::core {

CommitQueue::CommitQueue(unsigned threads, std::size_t max_pending)
    : max_pending_(std::max<std::size_t>(max_pending, 1)) {
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    // The destructor does not run when a constructor throws; without Stop, joining the threads
    // already started would wait forever.
    Stop();
    throw;
  }
}

CommitQueue::~CommitQueue() {
  {
    MutexLock lock(mutex_);
    WaitUntilIdle(lock);
  }
  Stop();
}

void CommitQueue::Stop() {
  {
    const MutexLock lock(mutex_);
    stopping_ = true;
  }
  changed_.NotifyAll();
  workers_.clear();  // the jthreads join here
}

Error CommitQueue::Submit(Replacement replacement) {
  MutexLock lock(mutex_);
  if (workers_.empty()) {  // no threads: committed here and now, the lock uncontended
    if (!first_error_) first_error_ = replacement.Commit();
    return first_error_;
  }
  // A second replacement of a path waits until the first is closed: an open
  // file cannot be replaced everywhere (Windows).
  while (!first_error_ && !first_fault_ &&
         (queue_.size() >= max_pending_ || in_flight_.contains(replacement.path()))) {
    changed_.Wait(lock);
  }
  if (first_fault_) std::rethrow_exception(first_fault_);
  if (first_error_) return first_error_;
  in_flight_.insert(replacement.path());
  lock.Unlock();
  Error error = replacement.Name();
  lock.Lock();
  if (error) {
    in_flight_.erase(replacement.path());
    if (!first_error_) first_error_ = std::move(error);
    changed_.NotifyAll();
    return first_error_;
  }
  queue_.push_back(std::move(replacement));
  changed_.NotifyAll();
  return {};
}

Error CommitQueue::Finish() {
  MutexLock lock(mutex_);
  WaitUntilIdle(lock);
  if (first_fault_) std::rethrow_exception(first_fault_);
  return first_error_;
}

void CommitQueue::WaitUntilIdle(MutexLock& lock) {
  while (!queue_.empty() || busy_ != 0) changed_.Wait(lock);
}

void CommitQueue::Work() {
  MutexLock lock(mutex_);
  for (;;) {
    while (!stopping_ && queue_.empty()) changed_.Wait(lock);
    if (queue_.empty()) return;  // stopping, nothing left
    Replacement replacement = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.Unlock();
    Error error;
    std::exception_ptr fault;
    try {
      error = replacement.Commit();
    } catch (...) {
      fault = std::current_exception();  // an exception never leaves this thread
    }
    lock.Lock();
    --busy_;
    in_flight_.erase(replacement.path());
    if (error && !first_error_) first_error_ = std::move(error);
    if (fault && !first_fault_) first_fault_ = std::move(fault);
    changed_.NotifyAll();
  }
}

}  // namespace vorna::core