#pragma once

// Work done ahead, in order: worker threads claim items one after another,
// each into a slot of its own, and one consumer takes the slots in the
// same order. The owner says what a slot holds, how workers fill it and
// when the consumer may take it; this class keeps the claims, the waits and
// the wake-ups that every such owner needs, and no more.

#include <algorithm>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "core/error.h"
#include "core/threads/condition_variable.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"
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
// guarded by mutex(). The waits here wait once: the owner loops until what
// it waits for holds, in its own function that holds the lock, where clang
// checks what the condition reads. An exception a worker's function lets
// out is kept and rethrown on the consumer's thread once it waits for an
// item that no worker is left to fill. No worker outlives the object.
template <typename Slot>
class OrderedAhead {
 public:
  using Lock = MutexLock;

  // How many items may be claimed ahead of the current one, and how many
  // must be taken before workers that found them full claim again.
  struct ClaimRoom {
    std::size_t limit = 1;
    std::size_t refill = 1;
  };

  // `room` is asked with the mutex held, so it may read what mutex()
  // guards (a lambda that says REQUIRES of it).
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
  void Start(std::size_t workers, const std::function<void()>& work) EXCLUDES(mutex_) {
    std::size_t count = 0;
    {
      const Lock lock(mutex_);
      const std::size_t items = std::max<std::size_t>(end_ - current_, 1);
      count = std::clamp<std::size_t>(workers, 1, items);
      running_ = count;
    }
    threads_.Start(count, [this, work] { RunWorker(work); }, [this] { SignalStop(); });
  }

  // Makes every worker return at its next claim or wait, and joins them.
  void Stop() EXCLUDES(mutex_) {
    SignalStop();
    threads_.Join();
  }

  // Takes the slots of the items claimed and not taken, once the workers
  // are stopped, for the owner to dispose of what they hold.
  std::deque<Slot> TakeUntaken() EXCLUDES(mutex_) {
    const Lock lock(mutex_);
    return std::exchange(slots_, {});
  }

  Mutex& mutex() const RETURN_CAPABILITY(mutex_) { return mutex_; }

  // ---- For workers ---------------------------------------------------------

  // Claims the next item and gives it a slot, once there is room to claim
  // it; nothing once the consumer has gone or every item is claimed.
  std::optional<std::size_t> Claim() EXCLUDES(mutex_) {
    Lock lock(mutex_);
    if (next_claim_ - current_ >= room_().limit) {
      ++claim_waiters_;
      while (!stopping_ && !CanRefill()) claim_wake_.Wait(lock);
      --claim_waiters_;
    }
    if (stopping_ || next_claim_ == end_) return std::nullopt;
    // The slot first: an item is claimed only once it has one.
    slots_.emplace_back();
    return next_claim_++;
  }

  // Whether the consumer has gone.
  bool stopping() const REQUIRES(mutex_) { return stopping_; }
  // The item the consumer is on, or is about to take.
  std::size_t current() const REQUIRES(mutex_) { return current_; }
  // The first item not claimed yet.
  std::size_t next_claim() const REQUIRES(mutex_) { return next_claim_; }
  // The slot of a claimed item not taken yet.
  Slot& SlotOf(std::size_t index) REQUIRES(mutex_) { return slots_[index - current_]; }

  // Waits once, with `lock` on the mutex, for the room of the items being
  // filled to change or for the consumer to go. A worker that needs room
  // loops: `while (!has_room && !stopping()) WaitForRoom(lock);`.
  void WaitForRoom(Lock& lock) REQUIRES(mutex_) {
    ++room_waiters_;
    room_wake_.Wait(lock);
    --room_waiters_;
  }

  // Whether a worker waits for room, which what changed may have made.
  bool HasRoomWaiters() const REQUIRES(mutex_) { return room_waiters_ > 0; }
  void WakeRoomWaiters() { room_wake_.NotifyAll(); }

  // Whether the room to claim has grown for workers waiting to claim, whom
  // WakeClaimWaiters wakes once the caller has let go of the mutex.
  bool ClaimRoomGrew() const REQUIRES(mutex_) { return claim_waiters_ > 0 && CanRefill(); }
  void WakeClaimWaiters() { claim_wake_.NotifyAll(); }

  // Wakes the consumer, which waits for the current item only: call it
  // when that item's slot changed.
  void WakeConsumer() { consumer_wake_.NotifyOne(); }

  // ---- For the consumer ----------------------------------------------------

  // The current item's slot; nothing until a worker has claimed the item.
  Slot* CurrentSlot() REQUIRES(mutex_) { return slots_.empty() ? nullptr : &slots_.front(); }

  // Waits once, with `lock` on the mutex, for the current item's slot to
  // change; the consumer loops until the slot is ready. When no worker is
  // left to change it, rethrows what a worker met outside its items, or
  // throws a Fault saying `never`.
  void WaitForCurrent(Lock& lock, const char* never) REQUIRES(mutex_) {
    if (running_ == 0 || fault_) {
      if (fault_) std::rethrow_exception(fault_);
      throw Fault(never);
    }
    consumer_wake_.Wait(lock);
  }

  // Moves on from the current item, which the consumer found ready, and
  // returns its slot. Workers waiting to claim may have room now: when
  // ClaimRoomGrew says so, the consumer lets go of the mutex and calls
  // WakeClaimWaiters.
  Slot TakeCurrent() REQUIRES(mutex_) {
    Slot slot = std::move(slots_.front());
    slots_.pop_front();
    ++current_;
    return slot;
  }

 private:
  bool CanRefill() const REQUIRES(mutex_) {
    const ClaimRoom room = room_();
    return next_claim_ - current_ + room.refill <= room.limit;
  }

  void SignalStop() EXCLUDES(mutex_) {
    {
      const Lock lock(mutex_);
      stopping_ = true;
    }
    consumer_wake_.NotifyAll();
    room_wake_.NotifyAll();
    claim_wake_.NotifyAll();
  }

  void RunWorker(const std::function<void()>& work) EXCLUDES(mutex_) {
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
    consumer_wake_.NotifyOne();
  }

  const std::function<ClaimRoom()> room_;  // asked with mutex_ held

  mutable Mutex mutex_;
  ConditionVariable consumer_wake_;  // the current item, a worker's end
  ConditionVariable room_wake_;      // room for an item being filled
  ConditionVariable claim_wake_;     // room to claim more items
  std::deque<Slot> slots_ GUARDED_BY(mutex_);  // items claimed and not yet taken, from current_
  std::size_t current_ GUARDED_BY(mutex_);     // the item the consumer is on, or is about to take
  std::size_t next_claim_ GUARDED_BY(mutex_);  // the item the next free worker claims
  const std::size_t end_;
  std::size_t running_ GUARDED_BY(mutex_) = 0;     // workers that have not returned
  unsigned room_waiters_ GUARDED_BY(mutex_) = 0;   // workers waiting on room_wake_
  unsigned claim_waiters_ GUARDED_BY(mutex_) = 0;  // workers waiting on claim_wake_
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::exception_ptr fault_ GUARDED_BY(mutex_);  // the first one a worker met outside its items

  ThreadGroup threads_;  // last: started once everything else is in place
};

}  // namespace vorna::core
