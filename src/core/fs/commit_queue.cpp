#include "core/fs/commit_queue.h"

#include <algorithm>

namespace vorna::core {

CommitQueue::CommitQueue(unsigned threads, std::size_t max_pending)
    : max_pending_(std::max<std::size_t>(max_pending, 1)) {
  try {
    for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
  } catch (...) {
    Stop();
    throw;
  }
}

CommitQueue::~CommitQueue() {
  {
    std::unique_lock lock(mutex_);
    WaitUntilIdle(lock);
  }
  Stop();
}

void CommitQueue::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  workers_.clear();  // the jthreads join here
}

Error CommitQueue::Submit(Replacement replacement) {
  if (workers_.empty()) {  // no threads: committed here and now
    if (!first_error_) first_error_ = replacement.Commit();
    return first_error_;
  }
  std::unique_lock lock(mutex_);
  // A second replacement of a path waits until the first is closed: an open
  // file cannot be replaced everywhere (Windows).
  WaitForCaller(lock, [&] {
    return first_error_ || first_fault_ ||
           (queue_.size() < max_pending_ && !in_flight_.contains(replacement.path()));
  });
  if (first_fault_) std::rethrow_exception(first_fault_);
  if (first_error_) return first_error_;
  in_flight_.insert(replacement.path());
  lock.unlock();
  Error error = replacement.Name();
  lock.lock();
  if (error) {
    in_flight_.erase(replacement.path());
    if (!first_error_) first_error_ = std::move(error);
    return first_error_;
  }
  queue_.push_back(std::move(replacement));
  lock.unlock();
  work_.notify_one();
  return {};
}

Error CommitQueue::Finish() {
  std::unique_lock lock(mutex_);
  WaitUntilIdle(lock);
  if (first_fault_) std::rethrow_exception(first_fault_);
  return first_error_;
}

template <typename Ready>
void CommitQueue::WaitForCaller(std::unique_lock<std::mutex>& lock, Ready ready) {
  caller_waits_ = true;
  caller_.wait(lock, ready);
  caller_waits_ = false;
}

void CommitQueue::WaitUntilIdle(std::unique_lock<std::mutex>& lock) {
  WaitForCaller(lock, [&] { return queue_.empty() && busy_ == 0; });
}

void CommitQueue::WakeCaller() {
  if (caller_waits_) caller_.notify_one();
}

void CommitQueue::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, nothing left
    Replacement replacement = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    WakeCaller();  // room in the queue
    lock.unlock();
    Error error;
    std::exception_ptr fault;
    try {
      error = replacement.Commit();
    } catch (...) {
      fault = std::current_exception();  // an exception never leaves this thread
    }
    lock.lock();
    --busy_;
    in_flight_.erase(replacement.path());
    if (error && !first_error_) first_error_ = std::move(error);
    if (fault && !first_fault_) first_fault_ = std::move(fault);
    WakeCaller();
  }
}

}  // namespace vorna::core