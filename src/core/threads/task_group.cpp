#include "core/threads/task_group.h"

#include "core/error.h"

namespace vorna::core {

void TaskGroup::Add(std::int64_t delta) {
  {
    const std::lock_guard lock(mutex_);
    if (count_ + delta < 0) throw Fault("task group count below zero");
    count_ += delta;
    if (count_ != 0) return;
  }
  count_changed_.notify_all();
}

void TaskGroup::Wait() const {
  std::unique_lock lock(mutex_);
  count_changed_.wait(lock, [this] { return count_ == 0; });
}

}  // namespace vorna::core