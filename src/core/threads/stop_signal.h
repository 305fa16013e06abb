#pragma once

#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {

// A one-shot stop signal shared by background tasks. Nothing is ever sent
// on it: closing it releases every task waiting on it, now and later.
class StopSignal {
 public:
  // Closes the signal and wakes every waiter. Closing a closed signal
  // raises a Fault.
  void Close() EXCLUDES(mutex_);

  // Blocks until the signal is closed.
  void Wait() const EXCLUDES(mutex_);

  // True once the signal is closed; never blocks.
  bool IsClosed() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  mutable ConditionVariable closed_changed_;
  bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace vorna::core