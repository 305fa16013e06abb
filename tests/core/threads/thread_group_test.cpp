#include "core/threads/thread_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>

#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {
namespace {

TEST(ThreadGroup, RunsTheBodyOnEachThreadAndJoinsThemAll) {
  std::atomic<int> ran{0};
  ThreadGroup group;
  group.Start(3, [&] { ++ran; }, [] {});
  EXPECT_EQ(group.size(), 3u);
  group.Join();
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(group.size(), 0u);
}

// Threads that run until told to stop.
struct Running {
  Mutex mutex;
  ConditionVariable changed;
  bool stop GUARDED_BY(mutex) = false;
  int running GUARDED_BY(mutex) = 0;
  int copies = 0;     // of the body, each thread's start copying it once
  int fail_at = 0;    // the copy that fails, as when no thread is left to give
};

struct Body {
  Running* state;
  explicit Body(Running* s) : state(s) {}
  Body(const Body& other) : state(other.state) {
    if (++state->copies == state->fail_at) throw std::runtime_error("no thread left");
  }
  void operator()() const {
    MutexLock lock(state->mutex);
    ++state->running;
    while (!state->stop) state->changed.Wait(lock);
    --state->running;
  }
};

TEST(ThreadGroup, AThreadThatCannotStartStopsAndJoinsThoseThatDid) {
  Running state;
  const std::function<void()> body = Body(&state);
  state.copies = 0;
  state.fail_at = 3;
  bool stop_called = false;
  ThreadGroup group;
  EXPECT_THROW(group.Start(5, body,
                           [&] {
                             stop_called = true;
                             const MutexLock lock(state.mutex);
                             state.stop = true;
                             state.changed.NotifyAll();
                           }),
               std::runtime_error);
  EXPECT_TRUE(stop_called);
  EXPECT_EQ(group.size(), 0u) << "every thread started has been joined";
  const MutexLock lock(state.mutex);
  EXPECT_EQ(state.running, 0);
}

}  // namespace
}  // namespace vorna::core
