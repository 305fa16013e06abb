#pragma once

#include <cstdint>
#include <mutex>
#include <random>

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

  result_type operator()() {
    const std::lock_guard lock(mutex_);
    return engine_();
  }

 private:
  std::mutex mutex_;
  std::mt19937_64 engine_;
};

}  // namespace vorna::core