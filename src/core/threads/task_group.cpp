#include "core/threads/task_group.h"

#include "core/error.h"

namespace vorna::core {

void TaskGroup::Add(std::int64_t delta) {
  {
    const MutexLock lock(mutex_);
    if (count_ + delta < 0) throw Fault("task group count below zero");
    count_ += delta;
    if (count_ != 0) return;
  }
  count_changed_.NotifyAll();
}

void TaskGroup::Wait() const {
  MutexLock lock(mutex_);
  while (count_ != 0) count_changed_.Wait(lock);
}

}  // namespace vorna::core