#include "res/pack/extract/decode_ahead.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

namespace vorna::res::pack {
namespace {

// Full-size buffers kept for reuse rather than freed: as many as the limits
// let wait, and one being filled by each of a few decoders. Freeing and
// allocating them anew costs a page fault for every page each time.
constexpr std::size_t kMaxSpareBuffers =
    (DecodeAhead::kAheadBytes + DecodeAhead::kCurrentBytes) / DecodeAhead::kPieceSize + 4;

}  // namespace

DecodeAhead::DecodeAhead(const zip::ZipReader& archive, std::size_t first, std::size_t end,
                         unsigned decoders)
    : archive_(archive),
      // The entry consumed and kAheadEntries after it.
      ahead_(first, end, [] { return Ahead::ClaimRoom{kAheadEntries + 1, kRefillEntries}; }) {
  ahead_.Start(decoders, [this] { Decode(); });
}

// ---- The decoders ----------------------------------------------------------

void DecodeAhead::Decode() {
  Buffer scratch;
  while (const std::optional<std::size_t> index = ahead_.Claim()) {
    try {
      if (!DecodeEntry(*index, scratch)) return;
    } catch (...) {
      Finish(*index, {}, true, std::current_exception());
    }
  }
}

bool DecodeAhead::DecodeEntry(std::size_t index, Buffer& scratch) {
  core::Result<std::unique_ptr<core::IReader>> opened;
  try {
    opened = archive_.OpenEntry(index);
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
  Ahead::Lock lock(ahead_.mutex());
  const auto has_room = [&]() REQUIRES(ahead_.mutex()) {
    if (index == ahead_.current()) return ahead_.SlotOf(index).bytes < kCurrentBytes;
    return ahead_bytes_ + piece.size <= kAheadBytes;
  };
  while (!has_room() && !ahead_.stopping()) ahead_.WaitForRoom(lock);
  if (ahead_.stopping()) return false;
  Slot& slot = ahead_.SlotOf(index);
  slot.bytes += piece.size;
  const bool current = index == ahead_.current();
  if (!current) ahead_bytes_ += piece.size;
  slot.pieces.push_back(std::move(piece));
  lock.Unlock();
  if (current) ahead_.WakeConsumer();
  return true;
}

void DecodeAhead::Finish(std::size_t index, core::Error outcome, bool opened,
                         std::exception_ptr fault) {
  {
    const Ahead::Lock lock(ahead_.mutex());
    if (ahead_.stopping()) return;
    Slot& slot = ahead_.SlotOf(index);
    slot.finished = true;
    slot.opened = opened;
    slot.fault = std::move(fault);
    slot.outcome = std::move(outcome);
    if (index != ahead_.current()) return;
  }
  ahead_.WakeConsumer();
}

DecodeAhead::Buffer DecodeAhead::TakeBuffer() {
  {
    const Ahead::Lock lock(ahead_.mutex());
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
  Ahead::Lock lock(ahead_.mutex());
  const Slot& slot = WaitForCurrent(lock);
  if (!slot.opened) {
    if (slot.fault) std::rethrow_exception(slot.fault);
    return {nullptr, slot.outcome};
  }
  lock.Unlock();
  content_.Start();
  return {&content_, {}};
}

DecodeAhead::Slot& DecodeAhead::WaitForCurrent(Ahead::Lock& lock) {
  for (;;) {
    Slot* slot = ahead_.CurrentSlot();
    if (slot != nullptr && (!slot->pieces.empty() || slot->finished)) return *slot;
    ahead_.WaitForCurrent(lock, "decode ahead: an entry was never decoded");
  }
}

DecodeAhead::Piece DecodeAhead::NextPiece(core::Error& outcome) {
  Ahead::Lock lock(ahead_.mutex());
  Slot& slot = WaitForCurrent(lock);
  if (slot.pieces.empty()) {
    if (slot.fault) std::rethrow_exception(slot.fault);
    outcome = slot.outcome;
    return {};
  }
  Piece piece = std::move(slot.pieces.front());
  slot.pieces.pop_front();
  slot.bytes -= piece.size;
  // The entry's decoder may have room again.
  const bool wake = ahead_.HasRoomWaiters();
  lock.Unlock();
  if (wake) ahead_.WakeRoomWaiters();
  return piece;
}

void DecodeAhead::Advance() {
  Ahead::Lock lock(ahead_.mutex());
  // What the consumer left unread is dropped as it arrives, its outcome
  // unseen, as a reader that is never read to its end reports nothing.
  for (;;) {
    if (Slot* slot = ahead_.CurrentSlot()) {
      for (Piece& piece : slot->pieces) KeepSpare(std::move(piece));
      slot->pieces.clear();
      slot->bytes = 0;
      if (slot->finished) break;
      ahead_.WakeRoomWaiters();  // its decoder has room again
    }
    ahead_.WaitForCurrent(lock, "decode ahead: an entry was never finished");
  }
  // The next entry's bytes no longer count as ahead once it is current.
  const std::size_t next = ahead_.current() + 1;
  if (next < ahead_.next_claim()) ahead_bytes_ -= ahead_.SlotOf(next).bytes;
  static_cast<void>(ahead_.TakeCurrent());
  const bool wake_claims = ahead_.ClaimRoomGrew();
  lock.Unlock();
  if (wake_claims) ahead_.WakeClaimWaiters();
  ahead_.WakeRoomWaiters();
}

void DecodeAhead::Recycle(Piece piece) {
  const Ahead::Lock lock(ahead_.mutex());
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
