#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"

namespace core {

// Flushes file systems to stable storage on a thread of its own while the
// caller goes on writing, so that the disk works during the run and the
// flush that ends it finds little left to do. Where one call flushes a
// whole file system (os::CanSyncFileSystems).
//
// After each Kick the thread flushes every file system added so far, once
// the flush it may be running has ended: requests that come meanwhile are
// served together by the next one.
class BackgroundSync {
 public:
  BackgroundSync();
  // Stops the thread, waiting for a flush it is running.
  ~BackgroundSync();
  BackgroundSync(const BackgroundSync&) = delete;
  BackgroundSync& operator=(const BackgroundSync&) = delete;

  // Includes the file system that holds `directory` in later flushes.
  void AddFileSystemOf(std::string directory);

  // Asks for a flush of what has been written so far; never waits.
  void Kick();

  // Stops the thread once a flush it is running has ended and returns the
  // first error any flush met. Later calls return it again.
  Error Stop();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> directories_;  // one on each file system
  bool requested_ = false;
  bool stopping_ = false;
  Error first_error_;
  std::thread thread_;  // last: started once everything else is in place
};

}  // namespace core
