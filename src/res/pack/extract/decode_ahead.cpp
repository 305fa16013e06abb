#include "res/pack/extract/decode_ahead.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vorna::res::pack {
namespace {

// Full-size buffers kept for reuse rather than freed: as many as the limits
// let wait, and one being filled by each of a few decoders. Freeing and
// allocating them anew costs a page fault for every page each time.
constexpr std::size_t kMaxSpareBuffers =
    (DecodeAhead::kAheadBytes + DecodeAhead::kCurrentBytes) / DecodeAhead::kPieceSize + 4;

}  // namespace

DecodeAhead::DecodeAhead(const zip::ZipReader& archive, unsigned decoders) {
  const std::size_t count =
      std::min<std::size_t>(std::max(decoders, 1u), std::max<std::size_t>(archive.count(), 1));
  decoders_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      {
        const std::lock_guard lock(mutex_);
        ++running_;
      }
      decoders_.emplace_back([this, &archive] { Decode(archive); });
    }
  } catch (...) {
    {
      const std::lock_guard lock(mutex_);
      --running_;  // the one that did not start
    }
    Stop();
    throw;
  }
}

DecodeAhead::~DecodeAhead() { Stop(); }

void DecodeAhead::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  consumer_wake_.notify_all();
  room_wake_.notify_all();
  claim_wake_.notify_all();
  for (std::thread& decoder : decoders_) decoder.join();
  decoders_.clear();
}

// ---- The decoders ----------------------------------------------------------

void DecodeAhead::Decode(const zip::ZipReader& archive) {
  try {
    Buffer scratch;
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        // A decoder that finds the entries ahead at their limit waits until
        // a batch of them has been consumed, not for each one.
        if (next_claim_ - current_ > kAheadEntries) {
          ++claim_waiters_;
          claim_wake_.wait(lock, [&] {
            return stopping_ || next_claim_ - current_ <= kAheadEntries - kRefillEntries;
          });
          --claim_waiters_;
        }
        if (stopping_ || next_claim_ == archive.count()) break;
        // The slot first: an entry is claimed only once it has one.
        slots_.emplace_back();
        index = next_claim_++;
      }
      try {
        if (!DecodeEntry(archive, index, scratch)) break;
      } catch (...) {
        Finish(index, {}, true, std::current_exception());
      }
    }
  } catch (...) {
    // Met while claiming an entry (a failed allocation): the consumer meets
    // it once it waits for an entry not yet delivered.
    const std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    --running_;
  }
  consumer_wake_.notify_one();
}

bool DecodeAhead::DecodeEntry(const zip::ZipReader& archive, std::size_t index, Buffer& scratch) {
  core::Result<std::unique_ptr<core::IReader>> opened;
  try {
    opened = archive.OpenEntry(index);
  } catch (...) {
    Finish(index, {}, false, std::current_exception());
    return true;
  }
  if (opened.error) {
    Finish(index, std::move(opened.error), false, nullptr);
    return true;
  }
  core::IReader& stream = *opened.value;
  for (;;) {
    if (!scratch) scratch = TakeBuffer();
    // Each piece is filled as far as the content goes, so that the small
    // reads of the inflater do not each cost a trip to the consumer.
    std::size_t count = 0;
    core::Error outcome;
    while (count < kPieceSize && !outcome) {
      core::IoResult read = stream.Read({scratch.get() + count, kPieceSize - count});
      count += read.count;
      outcome = std::move(read.error);
    }
    if (count > 0) {
      Piece piece;
      piece.count = count;
      if (count >= kPieceSize / 2) {
        piece.buffer = std::move(scratch);
        piece.size = kPieceSize;
      } else {
        // A small content (or the end of one) gets a buffer of its own
        // size, so that many of them can wait within the limits.
        piece.buffer = std::make_unique_for_overwrite<std::uint8_t[]>(count);
        std::memcpy(piece.buffer.get(), scratch.get(), count);
        piece.size = count;
      }
      if (!Deliver(index, std::move(piece))) return false;
    }
    if (outcome) {
      Finish(index, std::move(outcome), true, nullptr);
      return true;
    }
  }
}

bool DecodeAhead::Deliver(std::size_t index, Piece piece) {
  std::unique_lock lock(mutex_);
  room_wake_.wait(lock, [&] {
    if (stopping_) return true;
    if (index == current_) return SlotOf(index).bytes < kCurrentBytes;
    return ahead_bytes_ + piece.size <= kAheadBytes;
  });
  if (stopping_) return false;
  Slot& slot = SlotOf(index);
  slot.bytes += piece.size;
  if (index != current_) ahead_bytes_ += piece.size;
  slot.pieces.push_back(std::move(piece));
  const bool current = index == current_;
  lock.unlock();
  if (current) consumer_wake_.notify_one();
  return true;
}

void DecodeAhead::Finish(std::size_t index, core::Error outcome, bool opened,
                         std::exception_ptr fault) {
  {
    const std::lock_guard lock(mutex_);
    if (stopping_) return;
    Slot& slot = SlotOf(index);
    slot.finished = true;
    slot.opened = opened;
    slot.fault = std::move(fault);
    slot.outcome = std::move(outcome);
    if (index != current_) return;
  }
  consumer_wake_.notify_one();
}

DecodeAhead::Buffer DecodeAhead::TakeBuffer() {
  {
    const std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      Buffer buffer = std::move(spare_.back());
      spare_.pop_back();
      return buffer;
    }
  }
  // Every byte is written before it is read: no need to clear it first.
  return std::make_unique_for_overwrite<std::uint8_t[]>(kPieceSize);
}

// ---- The consumer ----------------------------------------------------------

core::Result<core::IReader*> DecodeAhead::OpenNext() {
  if (consuming_) {
    content_.Release();
    Advance();
  }
  consuming_ = true;
  std::unique_lock lock(mutex_);
  WaitForCurrent(lock);
  const Slot& slot = slots_.front();
  if (!slot.opened) {
    if (slot.fault) std::rethrow_exception(slot.fault);
    return {nullptr, slot.outcome};
  }
  lock.unlock();
  content_.Start();
  return {&content_, {}};
}

void DecodeAhead::WaitForCurrent(std::unique_lock<std::mutex>& lock) {
  const auto ready = [&] {
    return !slots_.empty() && (!slots_.front().pieces.empty() || slots_.front().finished);
  };
  consumer_wake_.wait(lock, [&] { return running_ == 0 || fault_ || ready(); });
  // Every entry is claimed and finished by a decoder while the consumer is
  // there: one missing when all decoders have returned is a fault.
  if (!ready()) Abandoned("decode ahead: an entry was never decoded");
}

void DecodeAhead::Abandoned(const char* what) const {
  if (fault_) std::rethrow_exception(fault_);
  throw core::Fault(what);
}

DecodeAhead::Piece DecodeAhead::NextPiece(core::Error& outcome) {
  std::unique_lock lock(mutex_);
  WaitForCurrent(lock);
  Slot& slot = slots_.front();
  if (slot.pieces.empty()) {
    if (slot.fault) std::rethrow_exception(slot.fault);
    outcome = slot.outcome;
    return {};
  }
  Piece piece = std::move(slot.pieces.front());
  slot.pieces.pop_front();
  slot.bytes -= piece.size;
  lock.unlock();
  room_wake_.notify_all();  // the entry's decoder may have room again
  return piece;
}

void DecodeAhead::Advance() {
  bool refill = false;
  {
    std::unique_lock lock(mutex_);
    // What the consumer left unread is dropped as it arrives, its outcome
    // unseen, as a reader that is never read to its end reports nothing.
    for (;;) {
      Slot& slot = slots_.front();
      for (Piece& piece : slot.pieces) KeepSpare(std::move(piece));
      slot.pieces.clear();
      slot.bytes = 0;
      if (slot.finished) break;
      if (running_ == 0 || fault_) Abandoned("decode ahead: an entry was never finished");
      room_wake_.notify_all();  // its decoder has room again
      consumer_wake_.wait(lock);
    }
    slots_.pop_front();
    ++current_;
    // The new current entry's bytes no longer count as ahead.
    if (!slots_.empty()) ahead_bytes_ -= slots_.front().bytes;
    refill = claim_waiters_ > 0 && next_claim_ - current_ <= kAheadEntries - kRefillEntries;
  }
  room_wake_.notify_all();
  if (refill) claim_wake_.notify_all();
}

void DecodeAhead::Recycle(Piece piece) {
  const std::lock_guard lock(mutex_);
  KeepSpare(std::move(piece));
}

void DecodeAhead::KeepSpare(Piece piece) {
  if (piece.buffer && piece.size == kPieceSize && spare_.size() < kMaxSpareBuffers) {
    spare_.push_back(std::move(piece.buffer));
  }
}

void DecodeAhead::Content::Start() {
  used_ = 0;
  ended_ = false;
  outcome_ = {};
}

core::IoResult DecodeAhead::Content::Read(core::MutableByteView out) {
  if (ended_) return {0, outcome_};
  if (out.empty()) return {0, {}};
  if (used_ == piece_.count) {
    owner_.Recycle(std::move(piece_));
    piece_ = owner_.NextPiece(outcome_);
    used_ = 0;
    if (!piece_.buffer) {
      ended_ = true;
      return {0, outcome_};
    }
  }
  const std::size_t count = std::min(out.size(), piece_.count - used_);
  std::memcpy(out.data(), piece_.buffer.get() + used_, count);
  used_ += count;
  return {count, {}};
}

void DecodeAhead::Content::Release() {
  owner_.Recycle(std::move(piece_));
  piece_ = {};
  ended_ = true;
}

}  // namespace vorna::res::pack