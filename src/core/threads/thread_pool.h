#pragma once

#include <deque>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/promised_job.h"
#include "core/threads/thread_annotations.h"
#include "core/threads/thread_group.h"

namespace vorna::core {

// A fixed set of worker threads taking jobs from one queue, first in, first
// out. A job's result, or the exception it threw, reaches the caller through
// the future Submit returns; a job never ends the process. A job is
// destroyed as soon as it has run, so what it captured is released then,
// not when its result is collected.
//
// The destructor lets each worker finish the job it is running, drops the
// jobs that have not started (their futures then report
// std::future_errc::broken_promise) and joins every worker: no thread of
// the pool outlives it.
class ThreadPool {
 public:
  // Starts `threads` workers. With none, Submit runs each job on the calling
  // thread before it returns, so the future is ready at once. When a thread
  // cannot be started, the ones already running are joined and
  // std::system_error is thrown.
  explicit ThreadPool(unsigned threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues `fn` (called with no arguments) and returns the future of its
  // result. `fn` is moved into the pool; it may be move-only.
  template <typename Fn>
  std::future<std::invoke_result_t<Fn&>> Submit(Fn fn) {
    auto [job, result] = PromisedJob(std::move(fn));
    Enqueue(std::move(job));
    return std::move(result);
  }

  unsigned size() const { return static_cast<unsigned>(workers_.size()); }

 private:
  void Enqueue(std::unique_ptr<Job> job) EXCLUDES(mutex_);
  void Work() EXCLUDES(mutex_);
  // Makes every worker return once it has finished the job it runs, and
  // drops the jobs that have not started.
  void SignalStop() EXCLUDES(mutex_);

  Mutex mutex_;
  ConditionVariable job_queued_;
  std::deque<std::unique_ptr<Job>> jobs_ GUARDED_BY(mutex_);
  bool stopping_ GUARDED_BY(mutex_) = false;
  ThreadGroup workers_;  // last: joined before the queue goes
};

}  // namespace vorna::core