#pragma once

// Small jobs handed to the workers together, so that a run of small files
// costs one hand-off between threads rather than one each.

#include <cstddef>
#include <future>
#include <memory>
#include <type_traits>
#include <vector>

#include "core/threads/promised_job.h"
#include "core/threads/thread_pool.h"

namespace vorna::res::pack {

// Collects jobs on one thread, then hands them to a pool as one job that a
// single worker runs, in the order they were added. Each job's result, or
// the exception it threw, reaches its own future as soon as that job has
// run, so the first results can be taken while the later jobs still run.
// A job is destroyed as soon as it has run, and what it captured with it;
// jobs never handed over, or dropped by the pool, leave their futures
// reporting std::future_errc::broken_promise.
//
// Waiting for one job after another as each comes out wakes the waiting
// thread once per job; waiting for the batch's end (done) wakes it once.
class JobBatch {
 public:
  // Adds `fn` (called with no arguments, returning a value; it may be
  // move-only) and returns the future of its result.
  template <typename Fn>
  std::future<std::invoke_result_t<Fn&>> Add(Fn fn) {
    if (jobs_.empty()) {
      finished_ = {};
      done_ = finished_.get_future().share();
    }
    auto [job, result] = core::PromisedJob(std::move(fn));
    jobs_.push_back(std::move(job));
    return std::move(result);
  }

  // Ready once every job of the batch being filled has run, or the batch
  // is dropped. Valid once a job is added.
  const std::shared_future<void>& done() const { return done_; }

  std::size_t size() const { return jobs_.size(); }
  bool empty() const { return jobs_.empty(); }

  // Hands the jobs to `pool` and leaves the batch empty. With no workers
  // the pool runs them here, before this returns.
  void HandTo(core::ThreadPool& pool);

 private:
  std::vector<std::unique_ptr<core::Job>> jobs_;
  std::promise<void> finished_;
  std::shared_future<void> done_;
};

}  // namespace vorna::res::pack
