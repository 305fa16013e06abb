#include "support/failing_allocations.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vorna::test {
namespace {

std::atomic<int> failures_left{0};
std::atomic<int> failures{0};
// True on the thread whose allocations never fail.
thread_local bool spared = false;

void* Allocate(std::size_t size) {
  // The load keeps a spent counter from sinking with each allocation; fetch_sub decides races. If
  // two threads both see 1, one gets 1 and fails, the other gets 0 and is served.
  if (!spared && failures_left.load(std::memory_order_relaxed) > 0 &&
      failures_left.fetch_sub(1) > 0) {
    failures.fetch_add(1);
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

}  // namespace

FailingAllocations::FailingAllocations(int count) {
  spared = true;
  failures = 0;
  failures_left = count;
}

FailingAllocations::~FailingAllocations() {
  failures_left = 0;
  spared = false;
}

int FailingAllocations::failed() const { return failures; }

}  // namespace vorna::test

void* operator new(std::size_t size) { return vorna::test::Allocate(size); }
void* operator new[](std::size_t size) { return vorna::test::Allocate(size); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
