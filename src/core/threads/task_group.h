#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace vorna::core {

// A wait group: counts the background tasks that are running. A task is
// added before it starts and marked done when it ends; Wait blocks until
// the count is back at zero.
class TaskGroup {
 public:
  // Adds `delta` to the count (negative to take tasks away). A count that
  // would drop below zero raises a Fault and is left unchanged.
  void Add(std::int64_t delta = 1);

  // One task has ended.
  void Done() { Add(-1); }

  // Blocks until the count is zero; returns at once when it already is.
  void Wait() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable count_changed_;
  std::int64_t count_ = 0;
};

}  // namespace vorna::core