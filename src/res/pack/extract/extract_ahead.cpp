#include "res/pack/extract/extract_ahead.h"

#include <algorithm>
#include <deque>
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

ExtractAhead::ExtractAhead(const zip::ZipReader& archive, const ReachOrder& order,
                           std::size_t first, const core::DestinationTree& tree,
                           std::string prefix, unsigned workers)
    : archive_(archive),
      order_(order),
      prefix_(std::move(prefix)),
      tree_(tree.Branch()),
      named_limit_(std::clamp<std::size_t>(core::os::TemporaryNamesRemovedOnSignal() / 2, 1,
                                           kAheadEntries)),
      placed_(first),
      reached_below_(first),
      ahead_(first, archive.count(), [this]() REQUIRES(ahead_.mutex()) { return Room(); }) {
  {
    const Ahead::Lock lock(ahead_.mutex());
    AdvanceReached();
  }
  // Workers beyond the processors only contend for the same directories.
  try {
    ahead_.Start(std::min(std::max(workers, 1u), core::os::ProcessorCount()),
                 [this] { Work(); });
  } catch (...) {
    Shutdown();
    throw;
  }
}

ExtractAhead::~ExtractAhead() { Shutdown(); }

void ExtractAhead::Shutdown() noexcept {
  ahead_.Stop();
  // Best effort: what is left behind is empty directories at worst.
  try {
    RemoveDirectoriesMadeAhead();
  } catch (...) {
  }
}

void ExtractAhead::RemoveDirectoriesMadeAhead() {
  std::vector<std::string> made;
  {
    // Their files go first, so that the directories may be empty.
    std::deque<Slot> untaken = ahead_.TakeUntaken();
    for (Slot& slot : untaken) {
      for (std::string& directory : slot.made) made.push_back(std::move(directory));
    }
  }
  std::sort(made.begin(), made.end(), [](const std::string& a, const std::string& b) {
    return Depth(a) > Depth(b);
  });
  for (const std::string& directory : made) tree_.RemoveIfEmpty(directory);
}

core::Error ExtractAhead::Stopped() {
  // Nobody takes the entry any more.
  return core::ERR("unpack: stopped before the entry was taken");
}

// ---- The workers -----------------------------------------------------------

ExtractAhead::Ahead::ClaimRoom ExtractAhead::Room() const {
  // Until every file is known to be unnamed, the files waiting may have
  // temporary names, which a signal must still be able to remove.
  const std::size_t limit = files_seen_ && !named_seen_ ? kAheadEntries : named_limit_;
  return {limit, std::max<std::size_t>(limit / kRefillShare, 1)};
}

bool ExtractAhead::AdvanceReached() {
  const std::size_t was = reached_below_;
  // Entries taken have reached all they will.
  reached_below_ = std::max(reached_below_, ahead_.current());
  while (reached_below_ < archive_.count() &&
         (!order_.Reaches(reached_below_) ||
          (reached_below_ < ahead_.next_claim() && ahead_.SlotOf(reached_below_).reached))) {
    ++reached_below_;
  }
  return reached_below_ != was;
}

void ExtractAhead::Work() {
  core::DestinationTree tree = tree_.Branch();
  while (const std::optional<std::size_t> index = ahead_.Claim()) Prepare(*index, tree);
}

void ExtractAhead::Prepare(std::size_t index, core::DestinationTree& tree) {
  core::Result<PreparedEntry> prepared;
  std::exception_ptr fault;
  try {
    auto [content, error] = archive_.OpenEntry(index);
    if (error) {
      prepared.error = std::move(error);
    } else {
      Pacing pacing(*this, index);
      prepared = PrepareEntry(archive_.name(index), *content, prefix_, tree, &pacing);
    }
  } catch (...) {
    fault = std::current_exception();
  }
  Finish(index, std::move(prepared), std::move(fault), tree.TakeMade());
}

core::Error ExtractAhead::MayReach(std::size_t index) {
  Ahead::Lock lock(ahead_.mutex());
  const std::size_t in_the_way = order_.FileInTheWay(index);
  const auto may = [&]() REQUIRES(ahead_.mutex()) {
    return in_the_way == ReachOrder::kNone || placed_ > in_the_way;
  };
  while (!may() && !ahead_.stopping()) ahead_.WaitForRoom(lock);
  return ahead_.stopping() ? Stopped() : core::Error();
}

// The entry has passed MayReach: the file in its way, if any, has its name.
core::Error ExtractAhead::MayMakeDirectories(std::size_t index) {
  Ahead::Lock lock(ahead_.mutex());
  // An entry ahead makes no more directories once those made ahead reach
  // their limit.
  const auto may = [&]() REQUIRES(ahead_.mutex()) {
    return reached_below_ >= index &&
           (index == ahead_.current() || made_ahead_ < kMadeAheadDirectories);
  };
  while (!may() && !ahead_.stopping()) ahead_.WaitForRoom(lock);
  return ahead_.stopping() ? Stopped() : core::Error();
}

void ExtractAhead::Reached(std::size_t index) {
  bool wake = false;
  {
    const Ahead::Lock lock(ahead_.mutex());
    ahead_.SlotOf(index).reached = true;
    wake = AdvanceReached() && ahead_.HasRoomWaiters();
  }
  if (wake) ahead_.WakeRoomWaiters();
}

core::Error ExtractAhead::MayWrite(std::size_t index, std::size_t bytes) {
  Ahead::Lock lock(ahead_.mutex());
  const auto may = [&]() REQUIRES(ahead_.mutex()) {
    return index == ahead_.current() || ahead_bytes_ + bytes <= kAheadBytes;
  };
  while (!may() && !ahead_.stopping()) ahead_.WaitForRoom(lock);
  if (ahead_.stopping()) return Stopped();
  ahead_.SlotOf(index).bytes += bytes;
  if (index != ahead_.current()) ahead_bytes_ += bytes;
  return {};
}

void ExtractAhead::Finish(std::size_t index, core::Result<PreparedEntry> prepared,
                          std::exception_ptr fault, std::vector<std::string> made) {
  bool wake_claims = false;
  bool wake_rooms = false;
  bool wake_taker = false;
  {
    const Ahead::Lock lock(ahead_.mutex());
    Slot& slot = ahead_.SlotOf(index);
    if (!prepared.error && prepared.value.kind == PreparedEntry::Kind::file) {
      const std::size_t limit = Room().limit;
      files_seen_ = true;
      named_seen_ = named_seen_ || prepared.value.file.has_temporary_name();
      // Every file so far is unnamed: more may wait.
      wake_claims = Room().limit > limit && ahead_.ClaimRoomGrew();
    }
    made_ahead_ += made.size();
    slot.made = std::move(made);
    slot.prepared = std::move(prepared);
    slot.fault = std::move(fault);
    slot.finished = true;
    slot.reached = true;
    wake_rooms = AdvanceReached() && ahead_.HasRoomWaiters();
    wake_taker = index == ahead_.current();
  }
  if (wake_claims) ahead_.WakeClaimWaiters();
  if (wake_rooms) ahead_.WakeRoomWaiters();
  if (wake_taker) ahead_.WakeConsumer();
}

// ---- The taker -------------------------------------------------------------

std::optional<PreparedEntry> ExtractAhead::TakeNext() {
  Ahead::Lock lock(ahead_.mutex());
  // The caller has put every entry before this one in place: entries
  // waiting for a file of those to have its name may go on.
  placed_ = ahead_.current();
  if (ahead_.HasRoomWaiters()) ahead_.WakeRoomWaiters();
  while (ahead_.CurrentSlot() == nullptr || !ahead_.CurrentSlot()->finished) {
    ahead_.WaitForCurrent(lock, "extract ahead: an entry was never prepared");
  }
  made_ahead_ -= ahead_.CurrentSlot()->made.size();
  // The next entry's bytes no longer count as ahead once it is current.
  const std::size_t next = ahead_.current() + 1;
  if (next < ahead_.next_claim()) ahead_bytes_ -= ahead_.SlotOf(next).bytes;
  const bool wake_rooms = ahead_.HasRoomWaiters();
  Slot slot = ahead_.TakeCurrent();
  const bool wake_claims = ahead_.ClaimRoomGrew();
  lock.Unlock();
  if (wake_claims) ahead_.WakeClaimWaiters();
  if (wake_rooms) ahead_.WakeRoomWaiters();
  if (slot.fault) std::rethrow_exception(slot.fault);
  if (slot.prepared.error) return std::nullopt;
  return std::move(slot.prepared.value);
}

}  // namespace vorna::res::pack
