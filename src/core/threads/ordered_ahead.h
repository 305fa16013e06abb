#pragma once

// Work done ahead, in order: worker threads claim items one after another,
// each into a slot of its own, and one consumer takes the slots in the
// same order. The owner says what a slot holds, how workers fill it and
// when the consumer may take it; this class keeps the claims, the waits and
// the wake-ups that every such owner needs, and no more.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/threads/thread_group.h"

namespace vorna::core {

// Items `first` to before `end` are claimed by workers in order, each
// getting a Slot, kept from the item the consumer is on (the current one)
// on. A worker claims only while the items claimed ahead of the current one
// leave room; once they fill it, workers wait until a batch has been taken.
// Each side is woken only by what it waits for: the consumer by the current
// item, a worker by room for its item (which the owner decides) or by room
// to claim.
//
// Everything here, and whatever state of the owner goes with the slots, is
// guarded by mutex(). An exception a worker's function lets out is kept and
// rethrown on the consumer's thread once it waits for an item that no
// worker is left to fill. No worker outlives the object.
template <typename Slot>
class OrderedAhead {
 public:
  using Lock = std::unique_lock<std::mutex>;

  // How many items may be claimed ahead of the current one, and how many
  // must be taken before workers that found them full claim again.
  struct ClaimRoom {
    std::size_t limit = 1;
    std::size_t refill = 1;
  };

  // `room` is asked with the mutex held.
  OrderedAhead(std::size_t first, std::size_t end, std::function<ClaimRoom()> room)
      : room_(std::move(room)), current_(first), next_claim_(first), end_(end) {}
  ~OrderedAhead() { Stop(); }
  OrderedAhead(const OrderedAhead&) = delete;
  OrderedAhead& operator=(const OrderedAhead&) = delete;

  // Starts `workers` threads, at least one and no more than there are
  // items, each running `work`, which claims items (Claim) and fills their
  // slots. Call it once the owner is ready for them. Throws
  // std::system_error when a thread cannot be started, after joining those
  // that were.
  void Start(std::size_t workers, const std::function<void()>& work) {
    const std::size_t items = std::max<std::size_t>(end_ - current_, 1);
    const std::size_t count = std::clamp<std::size_t>(workers, 1, items);
    {
      const Lock lock(mutex_);
      running_ = count;
    }
    threads_.Start(count, [this, work] { RunWorker(work); }, [this] { SignalStop(); });
  }

  // Makes every worker return at its next claim or wait, and joins them.
  void Stop() {
    SignalStop();
    threads_.Join();
  }

  // Takes the slots of the items claimed and not taken, once the workers
  // are stopped, for the owner to dispose of what they hold.
  std::deque<Slot> TakeUntaken() {
    const Lock lock(mutex_);
    return std::exchange(slots_, {});
  }

  std::mutex& mutex() { return mutex_; }

  // ---- For workers ---------------------------------------------------------

  // Claims the next item and gives it a slot, once there is room to claim
  // it; nothing once the consumer has gone or every item is claimed.
  std::optional<std::size_t> Claim() {
    Lock lock(mutex_);
    if (next_claim_ - current_ >= room_().limit) {
      ++claim_waiters_;
      claim_wake_.wait(lock, [&] { return stopping_ || CanRefill(); });
      --claim_waiters_;
    }
    if (stopping_ || next_claim_ == end_) return std::nullopt;
    // The slot first: an item is claimed only once it has one.
    slots_.emplace_back();
    return next_claim_++;
  }

  // With the mutex held: whether the consumer has gone.
  bool stopping() const { return stopping_; }
  // With the mutex held: the item the consumer is on, or is about to take.
  std::size_t current() const { return current_; }
  // With the mutex held: the first item not claimed yet.
  std::size_t next_claim() const { return next_claim_; }
  // With the mutex held: the slot of a claimed item not taken yet.
  Slot& SlotOf(std::size_t index) { return slots_[index - current_]; }

  // Waits, with `lock` on the mutex, until `ready()` or the consumer has
  // gone; returns false for the latter.
  template <typename Ready>
  bool WaitForRoom(Lock& lock, Ready ready) {
    if (!ready() && !stopping_) {
      ++room_waiters_;
      room_wake_.wait(lock, [&] { return stopping_ || ready(); });
      --room_waiters_;
    }
    return !stopping_;
  }

  // With the mutex held: whether a worker waits for room, which what
  // changed may have made.
  bool HasRoomWaiters() const { return room_waiters_ > 0; }
  void WakeRoomWaiters() { room_wake_.notify_all(); }

  // With the mutex held: the room to claim may have grown; wakes the
  // workers waiting to claim, after the caller lets go of the mutex.
  bool ClaimRoomGrew() const { return claim_waiters_ > 0 && CanRefill(); }
  void WakeClaimWaiters() { claim_wake_.notify_all(); }

  // Wakes the consumer, which waits for the current item only: call it
  // when that item's slot changed.
  void WakeConsumer() { consumer_wake_.notify_one(); }

  // ---- For the consumer ----------------------------------------------------

  // Waits, with `lock` on the mutex, until the current item's slot is
  // `ready` (called with it, as often as the wait needs). When no worker is
  // left to make it so, rethrows what a worker met outside its items, or
  // throws a Fault saying `never`.
  template <typename Ready>
  Slot& WaitForCurrent(Lock& lock, Ready ready, const char* never) {
    const auto is_ready = [&] { return !slots_.empty() && ready(slots_.front()); };
    consumer_wake_.wait(lock, [&] { return running_ == 0 || fault_ || is_ready(); });
    if (!is_ready()) {
      if (fault_) std::rethrow_exception(fault_);
      throw Fault(never);
    }
    return slots_.front();
  }

  // Moves on from the current item, which WaitForCurrent found ready, and
  // returns its slot. Lets go of `lock`, then wakes the workers waiting to
  // claim should a batch have room now.
  Slot TakeCurrent(Lock& lock) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++current_;
    const bool wake_claims = ClaimRoomGrew();
    lock.unlock();
    if (wake_claims) claim_wake_.notify_all();
    return slot;
  }

 private:
  bool CanRefill() const {
    const ClaimRoom room = room_();
    return next_claim_ - current_ + room.refill <= room.limit;
  }

  void SignalStop() {
    {
      const Lock lock(mutex_);
      stopping_ = true;
    }
    consumer_wake_.notify_all();
    room_wake_.notify_all();
    claim_wake_.notify_all();
  }

  void RunWorker(const std::function<void()>& work) {
    try {
      work();
    } catch (...) {
      // Met outside the items (a failed allocation while claiming): the
      // consumer meets it once it waits for an item not yet filled.
      const Lock lock(mutex_);
      if (!fault_) fault_ = std::current_exception();
    }
    {
      const Lock lock(mutex_);
      --running_;
    }
    consumer_wake_.notify_one();
  }

  const std::function<ClaimRoom()> room_;

  std::mutex mutex_;
  std::condition_variable consumer_wake_;  // the current item, a worker's end
  std::condition_variable room_wake_;      // room for an item being filled
  std::condition_variable claim_wake_;     // room to claim more items
  // Guarded by mutex_:
  std::deque<Slot> slots_;     // items claimed and not yet taken, from current_
  std::size_t current_;        // the item the consumer is on, or is about to take
  std::size_t next_claim_;     // the item the next free worker claims
  const std::size_t end_;
  std::size_t running_ = 0;    // workers that have not returned
  unsigned room_waiters_ = 0;  // workers waiting on room_wake_
  unsigned claim_waiters_ = 0;  // workers waiting on claim_wake_
  bool stopping_ = false;
  std::exception_ptr fault_;  // the first one a worker met outside its items

  ThreadGroup threads_;  // last: started once everything else is in place
};

}  // namespace vorna::core
