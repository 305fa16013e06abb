#include "core/threads/thread_group.h"

namespace vorna::core {

void ThreadGroup::Start(std::size_t count, const std::function<void()>& body,
                        const std::function<void()>& stop) {
  threads_.reserve(threads_.size() + count);
  try {
    for (std::size_t i = 0; i < count; ++i) threads_.emplace_back(body);
  } catch (...) {
    stop();
    Join();
    throw;
  }
}

void ThreadGroup::Join() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace vorna::core
