#pragma once

#include <condition_variable>
#include <mutex>

namespace vorna::core {

// A one-shot stop signal shared by background tasks. Nothing is ever sent
// on it: closing it releases every task waiting on it, now and later.
class StopSignal {
 public:
  // Closes the signal and wakes every waiter. Closing a closed signal
  // raises a Fault.
  void Close();

  // Blocks until the signal is closed.
  void Wait() const;

  // True once the signal is closed; never blocks.
  bool IsClosed() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable closed_changed_;
  bool closed_ = false;
};

}  // namespace vorna::core