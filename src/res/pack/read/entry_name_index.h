#pragma once

// Looks entries up by name without a scan: a table of name hashes, sorted
// once, searched by halves.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "res/zip/zip_reader.h"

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

class EntryNameIndex {
 public:
  EntryNameIndex() = default;

  // Indexes `entries`, which must stay where they are while the index is
  // used.
  explicit EntryNameIndex(std::span<const zip::ZipEntry> entries);

  // The position in the entries of the last one that lands below the
  // destination and whose name is the same as `name` (SameEntryName): the
  // one an unpacked tree holds at that path. Nothing when there is none.
  std::optional<std::size_t> Find(std::string_view name) const;

 private:
  struct Slot {
    std::uint64_t hash;
    std::size_t index;
  };

  std::span<const zip::ZipEntry> entries_;
  std::vector<Slot> slots_;  // ordered by hash
};

}  // namespace vorna::res::pack
