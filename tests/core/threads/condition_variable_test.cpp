#include "core/threads/condition_variable.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {
namespace {

struct Shared {
  Mutex mutex;
  ConditionVariable changed;
  bool ready GUARDED_BY(mutex) = false;
  int value GUARDED_BY(mutex) = 0;
};

// The waiter holds the mutex before the notifier starts, so the notifier
// gets in only because the wait lets go of it; once the wait returns, the
// mutex is held again and what the notifier set under it is seen.
TEST(ConditionVariable, AWaitLetsGoOfTheMutexAndSeesWhatTheNotifierSet) {
  Shared shared;
  MutexLock lock(shared.mutex);
  std::thread notifier([&shared] {
    {
      const MutexLock held(shared.mutex);
      shared.value = 42;
      shared.ready = true;
    }
    shared.changed.NotifyOne();
  });
  while (!shared.ready) shared.changed.Wait(lock);
  EXPECT_EQ(shared.value, 42);
  notifier.join();
}

// Unlock lets another thread take the mutex before the end of the scope,
// Lock takes it back, and the scope's end then lets go of it once.
TEST(MutexLock, UnlockLetsOthersInAndLockTakesTheMutexBack) {
  Shared shared;
  {
    MutexLock lock(shared.mutex);
    shared.value = 1;
    lock.Unlock();
    std::thread other([&shared] {
      const MutexLock held(shared.mutex);
      shared.value = 2;
    });
    other.join();
    lock.Lock();
    EXPECT_EQ(shared.value, 2);
  }
  const MutexLock again(shared.mutex);
  EXPECT_EQ(shared.value, 2);
}

}  // namespace
}  // namespace vorna::core
