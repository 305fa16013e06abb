#include "core/threads/stop_signal.h"

#include "core/error.h"

namespace vorna::core {

void StopSignal::Close() {
  {
    const std::lock_guard lock(mutex_);
    if (closed_) throw Fault("close of a closed stop signal");
    closed_ = true;
  }
  closed_changed_.notify_all();
}

void StopSignal::Wait() const {
  std::unique_lock lock(mutex_);
  closed_changed_.wait(lock, [this] { return closed_; });
}

bool StopSignal::IsClosed() const {
  const std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace vorna::core