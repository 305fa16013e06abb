#include "core/threads/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <set>
#include <stdexcept>
#include <vector>

namespace vorna::core {
namespace {

TEST(ThreadPool, RunsEveryJobAndDeliversItsResult) {
  ThreadPool pool(3);
  EXPECT_EQ(pool.size(), 3u);
  std::vector<std::future<int>> results;
  for (int i = 0; i < 100; ++i) results.push_back(pool.Submit([i] { return i * i; }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)].get(), i * i);
}

TEST(ThreadPool, SpreadsJobsOverItsWorkers) {
  // Submitting exactly as many jobs as there are workers matters: if fewer ran at once, the
  // waiting jobs would spin forever and the test would hang.
  constexpr unsigned kThreads = 4;
  ThreadPool pool(kThreads);
  // Every job waits until all workers hold one, so each runs on its own thread.
  std::atomic<unsigned> started{0};
  std::vector<std::future<std::thread::id>> ids;
  for (unsigned i = 0; i < kThreads; ++i) {
    ids.push_back(pool.Submit([&started] {
      ++started;
      while (started.load() < kThreads) std::this_thread::yield();
      return std::this_thread::get_id();
    }));
  }
  std::set<std::thread::id> distinct;
  for (auto& id : ids) distinct.insert(id.get());
  EXPECT_EQ(distinct.size(), kThreads);
  EXPECT_EQ(distinct.count(std::this_thread::get_id()), 0u) << "jobs never run on the caller";
}

TEST(ThreadPool, WithoutWorkersRunsEachJobOnTheCallerBeforeSubmitReturns) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 0u);
  std::future<std::thread::id> id = pool.Submit([] { return std::this_thread::get_id(); });
  // A wait of zero seconds only asks for the state, so it passes only if the job finished inside
  // Submit.
  ASSERT_EQ(id.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(id.get(), std::this_thread::get_id());
  // Even when the job runs on the caller, its exception goes into the future and does not escape
  // from Submit.
  std::future<void> failed = pool.Submit([] { throw std::runtime_error("job failed"); });
  EXPECT_THROW(failed.get(), std::runtime_error);
}

// With a single worker, all three jobs share one thread. The last result can arrive only if that
// thread survived both exceptions.
TEST(ThreadPool, AJobsExceptionReachesItsFutureAndTheWorkerGoesOn) {
  ThreadPool pool(1);
  auto bad_alloc = pool.Submit([]() -> int { throw std::bad_alloc(); });
  auto runtime = pool.Submit([]() -> int { throw std::runtime_error("job failed"); });
  auto fine = pool.Submit([] { return 1; });
  EXPECT_THROW(bad_alloc.get(), std::bad_alloc);
  try {
    runtime.get();
    ADD_FAILURE() << "the job's exception was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "job failed");
  }
  EXPECT_EQ(fine.get(), 1);
}

TEST(ThreadPool, TakesMoveOnlyJobs) {
  ThreadPool pool(2);
  // The captured unique_ptr makes the job impossible to copy, so the pool has to move it all the
  // way to the worker.
  auto value = std::make_unique<int>(42);
  EXPECT_EQ(pool.Submit([v = std::move(value)] { return *v; }).get(), 42);
}

TEST(ThreadPool, ReleasesWhatAJobCapturedOnceItHasRun) {
  ThreadPool pool(1);
  auto input = std::make_shared<int>(5);
  // Watches the captured value without keeping it alive. After the move into the job, the job
  // holds the sole owner.
  std::weak_ptr<int> input_alive = input;
  std::future<int> result = pool.Submit([in = std::move(input)] { return *in * 2; });
  result.wait();
  // Workers drop a job right after running it; wait for that moment.
  for (int i = 0; i < 1000 && !input_alive.expired(); ++i) {
    // At most 1000 naps of a millisecond or more, so a capture that is never released fails the
    // test instead of hanging it.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Checked before get(), so that reading the result cannot be what frees the capture.
  EXPECT_TRUE(input_alive.expired()) << "a finished job's captures wait for its result to be read";
  EXPECT_EQ(result.get(), 10);
}

TEST(ThreadPool, RunsJobsWithoutAResult) {
  ThreadPool pool(2);
  std::atomic<int> runs{0};
  std::vector<std::future<void>> done;
  for (int i = 0; i < 10; ++i) done.push_back(pool.Submit([&runs] { ++runs; }));
  // Waiting on every future makes the count final before it is read, and ends all use of the
  // captured reference.
  for (auto& d : done) d.get();
  EXPECT_EQ(runs.load(), 10);
}

TEST(ThreadPool, DestructorFinishesRunningJobsDropsWaitingOnesAndJoins) {
  // Declared outside the inner block because the running job and the releasing thread refer to
  // both flags until the pool is gone.
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  // Owned by the waiting job: freed when the pool drops that job.
  auto waiting_state = std::make_shared<int>(0);
  std::weak_ptr<int> waiting_alive = waiting_state;
  std::future<int> running_result;
  std::future<int> waiting_result;
  std::thread releaser;
  {
    ThreadPool pool(1);
    running_result = pool.Submit([&] {
      // Tells the test that the only worker is taken, so the second job is certain to be still
      // waiting when the pool is destroyed.
      running = true;
      while (!release) std::this_thread::yield();
      return 1;
    });
    waiting_result = pool.Submit([state = std::move(waiting_state)] { return *state; });
    while (!running) std::this_thread::yield();
    // The destructor must wait for the running job: let it end a little later.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
  }
  // A thread object that is still joinable when destroyed ends the program, so it is joined before
  // the checks.
  releaser.join();
  EXPECT_EQ(running_result.get(), 1);
  EXPECT_TRUE(waiting_alive.expired()) << "a job that never started is released";
  try {
    // Dropping the job destroys its promise without a value, which the standard library reports
    // here as broken_promise.
    waiting_result.get();
    ADD_FAILURE() << "a dropped job must not report a result";
  } catch (const std::future_error& e) {
    EXPECT_EQ(e.code(), std::future_errc::broken_promise);
  }
}

}  // namespace
}  // namespace vorna::core