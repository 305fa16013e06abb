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

// Whether two entry names name the same entry: "\" and "/" are the same
// separator, a name that does not begin with one reads as if it did, and
// every other byte must be equal.
bool SameEntryName(std::string_view a, std::string_view b);

class EntryNameIndex {
 public:
  EntryNameIndex() = default;

  // Indexes `entries`, which must stay where they are while the index is
  // used.
  explicit EntryNameIndex(std::span<const zip::ZipEntry> entries);

  // The position in the entries of the last one whose name is the same as
  // `name` (SameEntryName), or nothing.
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