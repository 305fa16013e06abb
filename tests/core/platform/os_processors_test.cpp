// The processor count, checked by restricting the test process's own
// affinity. Apart from the other OS tests: the system headers it needs
// define macros (far, near) that other test code uses as names.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>

#include "core/platform/os.h"

#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__linux__)
#include <sched.h>
#endif

namespace vorna::core::os {
namespace {

TEST(OsProcessors, CountIsAtLeastOneAndAtMostTheMachines) {
  const unsigned count = ProcessorCount();
  EXPECT_GE(count, 1u);
  EXPECT_LE(count, std::max(1u, std::thread::hardware_concurrency()));
}

// Runs `check` while the process may use only its first allowed processor,
// and restores the mask afterwards; false where the mask cannot be set.
bool WithOneProcessor(const std::function<void()>& check) {
#ifdef _WIN32
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) ||
      process_mask == 0) {
    return false;
  }
  const DWORD_PTR first = process_mask & (~process_mask + 1);
  if (!::SetProcessAffinityMask(::GetCurrentProcess(), first)) return false;
  check();
  ::SetProcessAffinityMask(::GetCurrentProcess(), process_mask);
  return true;
#elif defined(__linux__)
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  if (::sched_setaffinity(0, sizeof one, &one) != 0) return false;
  check();
  ::sched_setaffinity(0, sizeof allowed, &allowed);
  return true;
#else
  static_cast<void>(check);
  return false;
#endif
}

TEST(OsProcessors, CountFollowsTheAffinityMask) {
  unsigned restricted = 0;
  if (!WithOneProcessor([&] { restricted = ProcessorCount(); })) {
    GTEST_SKIP() << "the processor affinity cannot be set here";
  }
  EXPECT_EQ(restricted, 1u);
}

}  // namespace
}  // namespace vorna::core::os