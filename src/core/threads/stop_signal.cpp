#include "core/threads/stop_signal.h"

#include "core/error.h"

namespace vorna::core {

void StopSignal::Close() {
  {
    const MutexLock lock(mutex_);
    if (closed_) throw Fault("close of a closed stop signal");
    closed_ = true;
  }
  closed_changed_.NotifyAll();
}

void StopSignal::Wait() const {
  MutexLock lock(mutex_);
  while (!closed_) closed_changed_.Wait(lock);
}

bool StopSignal::IsClosed() const {
  const MutexLock lock(mutex_);
  return closed_;
}

}  // namespace vorna::core