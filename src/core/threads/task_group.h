#pragma once

#include <cstdint>

#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {

// A wait group: counts the background tasks that are running. A task is
// added before it starts and marked done when it ends; Wait blocks until
// the count is back at zero.
class TaskGroup {
 public:
  // Adds `delta` to the count (negative to take tasks away). A count that
  // would drop below zero raises a Fault and is left unchanged.
  void Add(std::int64_t delta = 1) EXCLUDES(mutex_);

  // One task has ended.
  void Done() EXCLUDES(mutex_) { Add(-1); }

  // Blocks until the count is zero; returns at once when it already is.
  void Wait() const EXCLUDES(mutex_);

 private:
  mutable Mutex mutex_;
  mutable ConditionVariable count_changed_;
  std::int64_t count_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vorna::core