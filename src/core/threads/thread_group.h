#pragma once

#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace vorna::core {

// Threads started together, each running the same function, and joined
// together: none outlives the group, and none is left running when
// starting one of them fails.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  // Joins every thread, which the owner has made return first.
  ~ThreadGroup() { Join(); }
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;

  // Starts `count` threads, each running `body`. When one cannot be
  // started, calls `stop`, which must make those already running return,
  // joins them and rethrows the std::system_error.
  void Start(std::size_t count, const std::function<void()>& body,
             const std::function<void()>& stop);

  // Joins every thread started; the owner makes them return first. Later
  // calls do nothing until more are started.
  void Join();

  std::size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace vorna::core
