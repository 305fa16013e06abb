/*
 * Splits each commit in two: Submit names the replacement on the caller's thread, then a worker
 * takes it from the queue and commits it. One mutex guards the shared state, and one condition
 * variable wakes submitters, workers and Finish alike, hence notify_all.
 */
#include "core/commit_queue.h"

#include <algorithm>

namespace core {

// A limit of 0 is raised to 1, since no queue size is below 0 and Submit would wait forever.
CommitQueue::CommitQueue(unsigned threads, std::size_t max_pending)
    : max_pending_(std::max<std::size_t>(max_pending, 1)) {
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

CommitQueue::~CommitQueue() {
  static_cast<void>(Finish());
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  // The jthreads join here.
}

Error CommitQueue::Submit(Replacement replacement) {
  if (workers_.empty()) {  // no threads: committed here and now
    if (!first_error_) first_error_ = replacement.Commit();
    return first_error_;
  }
  std::unique_lock lock(mutex_);
  // A second replacement of a path waits until the first is closed: an open
  // file cannot be replaced everywhere (Windows).
  changed_.wait(lock, [&] {
    return first_error_ || (queue_.size() < max_pending_ && !in_flight_.contains(replacement.path()));
  });
  if (first_error_) return first_error_;
  in_flight_.insert(replacement.path());
  // Unlocked so that workers go on during Name(); the path is already in in_flight_.
  lock.unlock();
  Error error = replacement.Name();
  lock.lock();
  if (error) {
    in_flight_.erase(replacement.path());
    if (!first_error_) first_error_ = std::move(error);
    changed_.notify_all();
    return first_error_;
  }
  queue_.push_back(std::move(replacement));
  changed_.notify_all();
  return {};
}

Error CommitQueue::Finish() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: busy_ counts replacements taken from it but still being
  // committed.
  changed_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  return first_error_;
}

void CommitQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Replacement replacement = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    Error error = replacement.Commit();
    const std::string path = replacement.path();
    lock.lock();
    --busy_;
    // Erased only after Commit(), which lets a waiting Submit of the same path proceed.
    in_flight_.erase(path);
    if (error && !first_error_) first_error_ = std::move(error);
    changed_.notify_all();
  }
}

}  // namespace core
