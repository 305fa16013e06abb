#pragma once

#include <limits>

namespace vorna::test {

// Makes allocations fail on worker threads, to show what a failed
// allocation there does. While a value lives, the next `count` allocations
// through operator new on any thread but the one that made it throw
// std::bad_alloc; the others, and all allocations once it is gone, are
// served as usual. A test program gets this by linking
// vorna_failing_allocations, which replaces the global operator new and
// delete for the whole program.
class FailingAllocations {
 public:
  explicit FailingAllocations(int count = std::numeric_limits<int>::max());
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;

  // How many allocations failed so far.
  int failed() const;
};

}  // namespace vorna::test
