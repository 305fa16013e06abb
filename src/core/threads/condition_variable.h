#pragma once

#include <condition_variable>

#include "core/threads/mutex.h"

namespace vorna::core {

// A condition variable whose waits take the MutexLock that holds the mutex
// guarding what is waited for. No wait takes a condition: the caller loops,
//
//     while (!ready_) ready_changed_.Wait(lock);
//
// in the function that holds the lock, where clang's analysis checks that
// the condition reads guarded state only with its mutex held. A wait may
// also return without a notification, which such a loop absorbs.
class ConditionVariable {
 public:
  // Lets go of the lock's mutex while it sleeps, until a notification or
  // spuriously, and holds it again before it returns.
  void Wait(MutexLock& lock) { changed_.wait(lock.lock_); }

  // Wakes one waiting thread, or every one; with or without the mutex held.
  void NotifyOne() noexcept { changed_.notify_one(); }
  void NotifyAll() noexcept { changed_.notify_all(); }

 private:
  std::condition_variable changed_;
};

}  // namespace vorna::core
