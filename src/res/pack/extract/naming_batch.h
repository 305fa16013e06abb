#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/fs/destination_tree.h"
#include "res/pack/extract/prepared_entry.h"
#include "res/pack/extract/reach_order.h"
#include "res/zip/zip_reader.h"

namespace vorna::res::pack {

// One thread unpacking, entry after entry: complete files wait for their
// names in a batch, so that one flush of the file system puts the data of
// the whole batch on stable storage before the first of them is named,
// where naming each file at once would flush each file by itself.
//
// The destination changes as naming each file at once would change it. An
// entry waits behind the batch only where the batch cannot change what it
// does: the batch is named first when the entry may have to make a
// directory, when an earlier file of the batch lies where the entry reaches
// (ReachOrder::FileInTheWay), when its file would keep a temporary name
// that only a signal handler removes, and when preparing it fails, after
// which the entry is prepared again, as in turn, with nothing held. A batch
// holds at most kHeldEntries files, each with an open descriptor.
//
// The archive, the order, the tree and the placer must outlive the object.
class NamingBatch final : private AheadPacing {
 public:
  static constexpr std::size_t kHeldEntries = 256;

  NamingBatch(const zip::ZipReader& archive, const ReachOrder& order, std::string_view prefix,
              core::DestinationTree& tree, EntryPlacer& placer)
      : archive_(archive), order_(order), prefix_(prefix), tree_(tree), placer_(placer) {}

  // Prepares entry `index` and places it, now or with its batch; returns
  // the first failure in pack order, the batch's before the entry's.
  core::Error Take(std::size_t index);

  // Names and reports every entry held, in pack order; returns the first
  // failure, after which the rest are dropped and every later call returns
  // it again.
  core::Error Release();

 private:
  struct Held {
    std::string_view name;  // lies in the archive's directory
    PreparedEntry prepared;
  };

  core::Result<PreparedEntry> Prepare(std::size_t index, AheadPacing* pacing);
  core::Error Hold(std::size_t index, PreparedEntry prepared);

  // Take has named the batch already where a file of it lies in the way.
  core::Error MayReach() override { return {}; }
  // Making a directory while files wait could leave it behind when one of
  // them fails to take its name, where in turn it would never be made.
  core::Error MayMakeDirectories() override { return Release(); }
  void Reached() override {}
  core::Error MayWrite(std::size_t) override { return {}; }

  const zip::ZipReader& archive_;
  const ReachOrder& order_;
  std::string_view prefix_;
  core::DestinationTree& tree_;
  EntryPlacer& placer_;
  std::vector<Held> held_;
  std::size_t first_held_ = 0;  // the entry of held_.front()
  core::Error failed_;
};

}  // namespace vorna::res::pack
