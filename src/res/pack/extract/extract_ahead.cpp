#include "res/pack/extract/extract_ahead.h"

#include <algorithm>
#include <utility>

#include "core/platform/os.h"

namespace vorna::res::pack {
namespace {

// Workers that find the entries ahead at their limit wait until this share
// of it has been taken, not for each one.
constexpr std::size_t kRefillShare = 8;

std::size_t Depth(const std::string& relative) {
  return static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '\\'));
}

}  // namespace

ExtractAhead::ExtractAhead(const zip::ZipReader& archive, const core::DestinationTree& tree,
                           std::string prefix, unsigned workers)
    : prefix_(std::move(prefix)),
      tree_(tree.Branch()),
      named_limit_(std::clamp<std::size_t>(core::os::TemporaryNamesRemovedOnSignal() / 2, 1,
                                           kAheadEntries)) {
  // Workers beyond the processors only contend for the same directories.
  std::size_t count = std::min(std::max(workers, 1u), core::os::ProcessorCount());
  count = std::clamp<std::size_t>(archive.count(), 1, count);
  workers_.reserve(count);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      {
        const std::lock_guard lock(mutex_);
        ++running_;
      }
      workers_.emplace_back(
          [this, &archive, branch = tree.Branch()]() mutable { Work(archive, std::move(branch)); });
    }
  } catch (...) {
    {
      const std::lock_guard lock(mutex_);
      --running_;  // the one that did not start
    }
    Shutdown();
    throw;
  }
}

ExtractAhead::~ExtractAhead() { Shutdown(); }

void ExtractAhead::Shutdown() noexcept {
  Stop();
  // Best effort: what is left behind is empty directories at worst.
  try {
    RemoveDirectoriesMadeAhead();
  } catch (...) {
  }
}

void ExtractAhead::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  taker_wake_.notify_all();
  room_wake_.notify_all();
  claim_wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void ExtractAhead::RemoveDirectoriesMadeAhead() {
  std::vector<std::string> made;
  for (Slot& slot : slots_) {
    for (std::string& directory : slot.made) made.push_back(std::move(directory));
  }
  // Their files go first, so that the directories may be empty.
  slots_.clear();
  std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) {
    return Depth(a) > Depth(b);
  });
  for (const std::string& directory : made) {
    if (!kept_directories_.contains(directory)) tree_.RemoveIfEmpty(directory);
  }
}

// ---- The workers -----------------------------------------------------------

std::size_t ExtractAhead::ClaimLimit() const {
  // Until every file is known to be unnamed, the files waiting may have
  // temporary names, which a signal must still be able to remove.
  return files_seen_ && !named_seen_ ? kAheadEntries : named_limit_;
}

bool ExtractAhead::CanRefill() const {
  const std::size_t limit = ClaimLimit();
  return next_claim_ - current_ + std::max<std::size_t>(limit / kRefillShare, 1) <= limit;
}

void ExtractAhead::Work(const zip::ZipReader& archive, core::DestinationTree tree) {
  try {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock(mutex_);
        if (next_claim_ - current_ >= ClaimLimit()) {
          ++claim_waiters_;
          claim_wake_.wait(lock, [&] { return stopping_ || CanRefill(); });
          --claim_waiters_;
        }
        if (stopping_ || next_claim_ == archive.count()) break;
        // The slot first: an entry is claimed only once it has one.
        slots_.emplace_back();
        index = next_claim_++;
        // An entry ahead makes no more directories once those made ahead
        // reach their limit.
        const auto has_room = [&] {
          return stopping_ || index == current_ || made_ahead_ < kMadeAheadDirectories;
        };
        if (!has_room()) {
          ++room_waiters_;
          room_wake_.wait(lock, has_room);
          --room_waiters_;
        }
        if (stopping_) break;
      }
      Prepare(archive, index, tree);
    }
  } catch (...) {
    // Met while claiming an entry (a failed allocation): the taker meets
    // it once it waits for an entry not yet prepared.
    const std::lock_guard lock(mutex_);
    if (!fault_) fault_ = std::current_exception();
  }
  {
    const std::lock_guard lock(mutex_);
    --running_;
  }
  taker_wake_.notify_one();
}

void ExtractAhead::Prepare(const zip::ZipReader& archive, std::size_t index,
                           core::DestinationTree& tree) {
  core::Result<PreparedEntry> prepared;
  std::exception_ptr fault;
  try {
    const zip::ZipEntry entry = archive.entry(index);
    auto [content, error] = archive.OpenEntry(index);
    if (error) {
      prepared.error = std::move(error);
    } else {
      Allowance allowance(*this, index);
      prepared = PrepareEntry(entry, *content, prefix_, tree, &allowance);
    }
  } catch (...) {
    fault = std::current_exception();
  }
  Finish(index, std::move(prepared), std::move(fault), tree.TakeMade());
}

core::Error ExtractAhead::Allowance::Take(std::size_t bytes) {
  ExtractAhead& owner = owner_;
  std::unique_lock lock(owner.mutex_);
  const auto has_room = [&] {
    return owner.stopping_ || index_ == owner.current_ ||
           owner.ahead_bytes_ + bytes <= kAheadBytes;
  };
  if (!has_room()) {
    ++owner.room_waiters_;
    owner.room_wake_.wait(lock, has_room);
    --owner.room_waiters_;
  }
  // Nobody takes the entry any more.
  if (owner.stopping_) return core::ERR("unpack: stopped before the entry was taken");
  owner.SlotOf(index_).bytes += bytes;
  if (index_ != owner.current_) owner.ahead_bytes_ += bytes;
  return {};
}

void ExtractAhead::Finish(std::size_t index, core::Result<PreparedEntry> prepared,
                          std::exception_ptr fault, std::vector<std::string> made) {
  bool wake_claims = false;
  bool wake_taker = false;
  {
    const std::lock_guard lock(mutex_);
    Slot& slot = SlotOf(index);
    if (!prepared.error && prepared.value.kind == PreparedEntry::Kind::file) {
      const std::size_t limit = ClaimLimit();
      files_seen_ = true;
      named_seen_ = named_seen_ || prepared.value.file.has_temporary_name();
      wake_claims = claim_waiters_ > 0 && ClaimLimit() > limit;
    }
    made_ahead_ += made.size();
    slot.made = std::move(made);
    slot.prepared = std::move(prepared);
    slot.fault = std::move(fault);
    slot.finished = true;
    wake_taker = index == current_;
  }
  // Every file so far is unnamed: more may wait.
  if (wake_claims) claim_wake_.notify_all();
  if (wake_taker) taker_wake_.notify_one();
}

// ---- The taker -------------------------------------------------------------

core::Result<PreparedEntry> ExtractAhead::TakeNext() {
  Slot slot;
  bool wake_rooms = false;
  bool wake_claims = false;
  {
    std::unique_lock lock(mutex_);
    const auto ready = [&] { return !slots_.empty() && slots_.front().finished; };
    taker_wake_.wait(lock, [&] { return running_ == 0 || fault_ || ready(); });
    // Every entry is claimed and finished by a worker while the taker is
    // there: one missing when all workers have returned is a fault.
    if (!ready()) {
      if (fault_) std::rethrow_exception(fault_);
      throw core::Fault("extract ahead: an entry was never prepared");
    }
    slot = std::move(slots_.front());
    slots_.pop_front();
    ++current_;
    made_ahead_ -= slot.made.size();
    // The new current entry's bytes no longer count as ahead.
    if (!slots_.empty()) ahead_bytes_ -= slots_.front().bytes;
    wake_rooms = room_waiters_ > 0;
    wake_claims = claim_waiters_ > 0 && CanRefill();
  }
  if (wake_rooms) room_wake_.notify_all();
  if (wake_claims) claim_wake_.notify_all();
  if (slot.fault) std::rethrow_exception(slot.fault);
  if (!slot.prepared.error && slot.prepared.value.kind == PreparedEntry::Kind::directory) {
    kept_directories_.insert(slot.prepared.value.directory);
  }
  return std::move(slot.prepared);
}

}  // namespace vorna::res::pack