#pragma once

// The mutex and the scoped lock that lock rules are written against:
// std::mutex and std::unique_lock with the capability attributes that the
// standard library leaves out, so that clang checks every GUARDED_BY,
// REQUIRES and EXCLUDES written in terms of them
// (core/threads/thread_annotations.h). They add nothing else.

#include <mutex>

#include "core/threads/thread_annotations.h"

namespace vorna::core {

class ConditionVariable;

// A mutex, not recursive; it is taken and let go through a MutexLock. It can
// be constinit where std::mutex can, so that a mutex at namespace scope
// needs no start-up.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

// Holds a mutex from its construction to the end of its scope. Unlock lets
// go of it earlier (to wake another thread without holding it, say) and
// Lock takes it again; the end of the scope lets go of it only if held.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() = default;
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() { lock_.unlock(); }
  void Lock() ACQUIRE() { lock_.lock(); }

 private:
  friend class ConditionVariable;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace vorna::core
