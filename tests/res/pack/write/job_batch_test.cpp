#include "res/pack/write/job_batch.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorna::res::pack {
namespace {

TEST(JobBatch, RunsItsJobsInOrderOnOneWorkerAndGivesEachItsOwnOutcome) {
  for (const unsigned workers : {0u, 3u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    core::ThreadPool pool(workers);
    JobBatch batch;
    std::vector<int> order;  // written by the one worker, read after its last job
    std::vector<std::thread::id> threads(3);
    auto first = batch.Add([&] {
      threads[0] = std::this_thread::get_id();
      order.push_back(0);
      return std::string("first");
    });
    auto failing = batch.Add([&]() -> int {
      threads[1] = std::this_thread::get_id();
      order.push_back(1);
      throw std::runtime_error("job failed");
    });
    auto last = batch.Add([&] {
      threads[2] = std::this_thread::get_id();
      order.push_back(2);
      return 42;
    });
    EXPECT_EQ(batch.size(), 3u);
    batch.HandTo(pool);
    EXPECT_TRUE(batch.empty());

    EXPECT_EQ(first.get(), "first");
    EXPECT_THROW(failing.get(), std::runtime_error);
    EXPECT_EQ(last.get(), 42);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(threads[0], threads[1]);
    EXPECT_EQ(threads[1], threads[2]);
    EXPECT_EQ(threads[0] == std::this_thread::get_id(), workers == 0);
  }
}

TEST(JobBatch, AJobsCaptureIsReleasedOnceItHasRun) {
  core::ThreadPool pool(0);
  JobBatch batch;
  auto held = std::make_shared<int>(7);
  const std::weak_ptr<int> watch = held;
  auto result = batch.Add([held = std::move(held)] { return *held; });
  auto next = batch.Add([&] { return watch.expired(); });
  batch.HandTo(pool);
  EXPECT_EQ(result.get(), 7);
  EXPECT_TRUE(next.get()) << "the first job's capture outlived it";
}

TEST(JobBatch, JobsNeverHandedOverLeaveTheirFuturesBroken) {
  std::future<int> result;
  {
    JobBatch batch;
    result = batch.Add([] { return 1; });
  }
  try {
    result.get();
    ADD_FAILURE() << "no broken promise";
  } catch (const std::future_error& error) {
    EXPECT_EQ(error.code(), std::future_errc::broken_promise);
  }
}

}  // namespace
}  // namespace vorna::res::pack
