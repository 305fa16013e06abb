#include "core/threads/ordered_ahead.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/threads/thread_annotations.h"

namespace vorna::core {
namespace {

struct Slot {
  bool filled = false;
  std::size_t value = 0;
};

using Ahead = OrderedAhead<Slot>;

// Waits until the current item's slot is filled.
void WaitUntilFilled(Ahead& ahead, Ahead::Lock& lock) REQUIRES(ahead.mutex()) {
  while (ahead.CurrentSlot() == nullptr || !ahead.CurrentSlot()->filled) {
    ahead.WaitForCurrent(lock, "never filled");
  }
}

// Workers that fill each item's slot with its square, keeping the most
// items that were ever claimed from the current one on.
class Squares {
 public:
  Squares(std::size_t first, std::size_t end, Ahead::ClaimRoom room)
      : ahead_(first, end, [room] { return room; }) {}

  void Start(unsigned workers) {
    ahead_.Start(workers, [this] {
      while (const std::optional<std::size_t> index = ahead_.Claim()) {
        const Ahead::Lock lock(ahead_.mutex());
        most_claimed_ = std::max(most_claimed_, ahead_.next_claim() - ahead_.current());
        Slot& slot = ahead_.SlotOf(*index);
        slot.value = *index * *index;
        slot.filled = true;
        if (*index == ahead_.current()) ahead_.WakeConsumer();
      }
    });
  }

  std::size_t TakeNext() EXCLUDES(ahead_.mutex()) {
    Ahead::Lock lock(ahead_.mutex());
    WaitUntilFilled(ahead_, lock);
    const std::size_t value = ahead_.TakeCurrent().value;
    const bool wake_claims = ahead_.ClaimRoomGrew();
    lock.Unlock();
    if (wake_claims) ahead_.WakeClaimWaiters();
    return value;
  }

  std::size_t most_claimed() EXCLUDES(ahead_.mutex()) {
    const Ahead::Lock lock(ahead_.mutex());
    return most_claimed_;
  }

  Ahead& ahead() { return ahead_; }

 private:
  std::size_t most_claimed_ GUARDED_BY(ahead_.mutex()) = 0;
  Ahead ahead_;
};

TEST(OrderedAhead, TakesEveryItemInOrderAndClaimsNoFurtherThanTheRoom) {
  for (const unsigned workers : {1u, 2u, 5u}) {
    Squares squares(3, 400, {8, 3});
    squares.Start(workers);
    for (std::size_t index = 3; index < 400; ++index) {
      ASSERT_EQ(squares.TakeNext(), index * index) << workers << " workers";
    }
    EXPECT_LE(squares.most_claimed(), 8u) << workers << " workers";
  }
}

TEST(OrderedAhead, AnItemNoWorkerIsLeftToFillIsAFault) {
  Ahead ahead(0, 2, [] { return Ahead::ClaimRoom{4, 1}; });
  ahead.Start(2, [] {});  // workers that claim nothing
  Ahead::Lock lock(ahead.mutex());
  try {
    WaitUntilFilled(ahead, lock);
    FAIL() << "no worker filled the item";
  } catch (const Fault& fault) {
    EXPECT_STREQ(fault.what(), "never filled");
  }
}

TEST(OrderedAhead, AnExceptionAWorkerLetsOutReachesTheConsumer) {
  Ahead ahead(0, 2, [] { return Ahead::ClaimRoom{4, 1}; });
  ahead.Start(1, [] { throw std::runtime_error("worker failed"); });
  Ahead::Lock lock(ahead.mutex());
  EXPECT_THROW(WaitUntilFilled(ahead, lock), std::runtime_error);
}

// Workers waiting for room to claim, or for room for their item, return
// when the object goes before its items were taken.
TEST(OrderedAhead, GoingAwayEarlyStopsWorkersThatWait) {
  Squares claims_waiting(0, 1000, {2, 1});
  claims_waiting.Start(3);
  EXPECT_EQ(claims_waiting.TakeNext(), 0u);

  Ahead rooms_waiting(0, 10, [] { return Ahead::ClaimRoom{4, 1}; });
  rooms_waiting.Start(2, [&] {
    while (const std::optional<std::size_t> index = rooms_waiting.Claim()) {
      Ahead::Lock lock(rooms_waiting.mutex());
      // Room for the item never comes.
      while (!rooms_waiting.stopping()) rooms_waiting.WaitForRoom(lock);
    }
  });
}

}  // namespace
}  // namespace vorna::core
