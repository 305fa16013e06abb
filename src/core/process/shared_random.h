#pragma once

#include <cstdint>
#include <random>

#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {

// A pseudo-random generator that tasks may share: every draw takes a lock.
// It is a uniform random bit generator, so the standard distributions can
// draw from it.
class SharedRandom {
 public:
  using result_type = std::mt19937_64::result_type;

  explicit SharedRandom(std::uint64_t seed) : engine_(seed) {}

  static constexpr result_type min() { return std::mt19937_64::min(); }
  static constexpr result_type max() { return std::mt19937_64::max(); }

  result_type operator()() EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    return engine_();
  }

 private:
  Mutex mutex_;
  std::mt19937_64 engine_ GUARDED_BY(mutex_);
};

}  // namespace vorna::core