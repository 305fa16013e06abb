#pragma once

// Small jobs handed to the workers together, so that a run of small files
// costs one hand-off between threads rather than one each.

#include <cstddef>
#include <exception>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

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
    auto job = std::make_unique<TypedJob<Fn>>(std::move(fn));
    auto result = job->promise.get_future();
    jobs_.push_back(std::move(job));
    return result;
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
  struct Job {
    virtual ~Job() = default;
    virtual void Run() = 0;
  };

  // Holds the function apart from its future's state, so that what it
  // captured goes with the job rather than with the result.
  template <typename Fn>
  struct TypedJob final : Job {
    using Value = std::invoke_result_t<Fn&>;
    explicit TypedJob(Fn f) : fn(std::move(f)) {}
    void Run() override {
      try {
        promise.set_value(fn());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    }
    Fn fn;
    std::promise<Value> promise;
  };

  std::vector<std::unique_ptr<Job>> jobs_;
  std::promise<void> finished_;
  std::shared_future<void> done_;
};

}  // namespace vorna::res::pack
