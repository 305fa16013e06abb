#include "res/pack/extract/place_entries.h"

#include <optional>
#include <utility>

#include "res/pack/extract/entry_destination.h"
#include "res/pack/extract/extract_ahead.h"
#include "res/pack/extract/naming_batch.h"
#include "res/pack/extract/reach_order.h"
#include "res/pack/extract/entry_delivery.h"

namespace vorna::res::pack {

core::Error PlaceEntries(const zip::ZipReader& archive, const std::string& prefix,
                         core::DestinationTree& tree, EntryPlacer& placer, unsigned threads) {
  const auto prepare_and_place = [&](const zip::ZipEntry& entry,
                                     core::IReader& content) -> core::Error {
    auto [prepared, error] = PrepareEntry(entry.name, content, prefix, tree);
    if (error) return error;
    return placer.Place(entry.name, std::move(prepared));
  };
  // Each entry prepared on the calling thread in its turn; `decoders`
  // threads may read and check the entries ahead, into memory.
  const auto in_turn = [&](std::size_t first, std::size_t end, unsigned decoders) {
    return DeliverEntries(archive, first, end, prepare_and_place, decoders);
  };
  const std::size_t count = archive.count();
  if (count < 2) return in_turn(0, count, 1);
  const ReachOrder order(count, [&archive](std::size_t index) { return archive.entry(index); });
  if (threads < 2) {
    // One thread: the files of each batch share one flush of their data.
    NamingBatch batch(archive, order, prefix, tree, placer);
    for (std::size_t index = 0; index < count; ++index) {
      if (core::Error e = batch.Take(index)) return e;
    }
    return batch.Release();
  }

  // The entries before the first that reaches a directory leave nothing
  // on disk. They go first, so that the destination is made when one
  // thread would make it, and not at all when no entry gets that far.
  std::size_t first = order.first_reaching();
  if (core::Error e = in_turn(0, first, threads)) return e;
  if (first == count) return {};
  if (IsDirectoryName(archive.name(first))) {
    // Its content is read before the destination is made.
    if (core::Error e = in_turn(first, first + 1, 1)) return e;
    ++first;
  } else if (core::Error e = archive.OpenEntry(first).error) {
    // A file's entry is opened before the destination is made.
    return e;
  }
  auto [root, root_error] = tree.Reach("");
  if (root_error) return root_error;
  if (first == count) return {};

  // Where a file waiting for its name would carry a temporary name that
  // only the signal handler removes, the handler must not race a worker
  // still writing the file: the workers only decode, and the calling
  // thread writes.
  if (!root.directory->PendingFilesVanishOnExit()) return in_turn(first, count, threads);
  std::size_t next = first;
  {
    ExtractAhead ahead(archive, order, first, tree, prefix, threads);
    for (; next < count; ++next) {
      std::optional<PreparedEntry> prepared = ahead.TakeNext();
      if (!prepared) break;
      if (core::Error e = placer.Place(archive.name(next), std::move(*prepared))) return e;
    }
  }
  // An entry handed back, and every one after it, goes in turn, with
  // nothing left of the work ahead: as one thread would meet it.
  return in_turn(next, count, 1);
}

}  // namespace vorna::res::pack
