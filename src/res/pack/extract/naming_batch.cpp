#include "res/pack/extract/naming_batch.h"

#include <utility>

#include "core/platform/os.h"

namespace vorna::res::pack {

core::Result<PreparedEntry> NamingBatch::Prepare(std::size_t index, AheadPacing* pacing) {
  auto [content, error] = archive_.OpenEntry(index);
  if (error) return {{}, std::move(error)};
  return PrepareEntry(archive_.name(index), *content, prefix_, tree_, pacing);
}

core::Error NamingBatch::Take(std::size_t index) {
  try {
    const std::size_t in_the_way = order_.FileInTheWay(index);
    if (!held_.empty() && in_the_way != ReachOrder::kNone && in_the_way >= first_held_) {
      if (core::Error e = Release()) return e;
    }
    const bool held_before = !held_.empty();
    core::Result<PreparedEntry> prepared = Prepare(index, held_before ? this : nullptr);
    if (prepared.error) {
      if (!held_before) return std::move(prepared.error);
      // The failure may come of the batch (the descriptors it holds): the
      // batch goes first, and the entry is prepared once more in turn.
      if (core::Error e = Release()) return e;
      prepared = Prepare(index, nullptr);
      if (prepared.error) return std::move(prepared.error);
    }
    return Hold(index, std::move(prepared.value));
  } catch (...) {
    // What came before the failing entry is in place, as in turn.
    static_cast<void>(Release());
    throw;
  }
}

core::Error NamingBatch::Hold(std::size_t index, PreparedEntry prepared) {
  const std::string_view name = archive_.name(index);
  if (prepared.kind != PreparedEntry::Kind::file) {
    // Reported in its turn: after the files held before it.
    if (held_.empty()) return placer_.Place(name, std::move(prepared));
  } else if (prepared.file.has_temporary_name() &&
             !prepared.file.directory()->PendingFilesVanishOnExit()) {
    if (core::Error e = Release()) return e;
    return placer_.Place(name, std::move(prepared));
  }
  if (held_.empty()) first_held_ = index;
  held_.push_back({name, std::move(prepared)});
  if (held_.size() >= kHeldEntries) return Release();
  return {};
}

core::Error NamingBatch::Release() {
  if (failed_) return failed_;
  std::vector<Held> batch = std::exchange(held_, {});
  // The first file named flushes the file system once for all of them
  // (os::PendingFile::Name); a failure drops the rest, unnamed.
  for (Held& held : batch) {
    if (core::Error e = placer_.Place(held.name, std::move(held.prepared))) return failed_ = e;
  }
  return {};
}

}  // namespace vorna::res::pack
