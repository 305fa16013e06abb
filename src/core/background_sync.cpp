/*
 * Runs file system flushes on one thread that sleeps until Kick or Stop sets a flag under the
 * mutex and wakes it.
 */
#include "core/background_sync.h"

#include <utility>

#include "core/platform/os.h"

namespace core {

BackgroundSync::BackgroundSync() : thread_([this] { Run(); }) {}

BackgroundSync::~BackgroundSync() { static_cast<void>(Stop()); }

void BackgroundSync::AddFileSystemOf(std::string directory) {
  const std::lock_guard lock(mutex_);
  directories_.push_back(std::move(directory));
}

void BackgroundSync::Kick() {
  {
    const std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_one();
}

Error BackgroundSync::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  // Read without the mutex: the join has ended the only thread that writes it.
  return first_error_;
}

void BackgroundSync::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || requested_; });
    // Stopping wins over a request not yet served, which is dropped.
    if (stopping_) return;
    requested_ = false;
    // Copied so that the flushes run unlocked and Kick never waits for the disk.
    const std::vector<std::string> directories = directories_;
    lock.unlock();
    for (const std::string& directory : directories) {
      Error error = os::SyncFileSystemOf(directory);
      if (error) {
        const std::lock_guard hold(mutex_);
        if (!first_error_) first_error_ = std::move(error);
      }
    }
    lock.lock();
  }
}

}  // namespace core
