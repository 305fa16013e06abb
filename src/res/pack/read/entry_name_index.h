#pragma once

// Looks entries up by the path they land at below an unpacked tree. The
// first lookup scans the names once, comparing little more than their last
// element; the second builds an EntryTable of the names in one pass, which
// every later lookup uses.

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "res/pack/read/entry_table.h"

namespace vorna::res::pack {

// Whether two entry names lead to the same path below an unpacked tree, as
// the unpacker joins them (core::DestinationTree::Normalize): "\" and "/"
// are the same separator, empty and "." elements are passed over, so that
// a missing leading separator and repeated ones do not count, and every
// other byte must be equal.
bool SameEntryName(std::string_view a, std::string_view b);

// Whether the unpacker writes an entry of that name at all
// (core::DestinationTree::PlacementOf): one it skips lands nowhere.
bool LandsBelowTheDestination(std::string_view name);

// The path `name` leads to below the destination, its elements joined by
// "\", as core::DestinationTree::Normalize gives it: a view of `name`
// itself when it already has that form past its leading separators, as the
// names our packer writes do, else of `scratch`, which then holds it.
std::string_view ComparableName(std::string_view name, std::string& scratch);

class EntryNameIndex {
 public:
  // The name of entry `index`, for every index below the count; the view
  // must stay valid as long as the index is used.
  using NameAt = std::function<std::string_view(std::size_t index)>;

  // Indexes `count` entries whose names `name_at` gives. Nothing is read
  // until the first lookup.
  EntryNameIndex(std::size_t count, NameAt name_at);

  // The position of the last entry that lands below the destination and
  // whose name is the same as `name` (SameEntryName): the one an unpacked
  // tree holds at that path. Nothing when there is none. May run on
  // several threads at once.
  std::optional<std::size_t> Find(std::string_view name) const;

 private:
  std::optional<std::size_t> Scan(std::string_view wanted) const;
  const EntryTable& Table() const;

  std::size_t count_;
  NameAt name_at_;
  mutable std::atomic<bool> looked_up_{false};
  mutable std::once_flag table_built_;
  mutable EntryTable table_;
};

}  // namespace vorna::res::pack
