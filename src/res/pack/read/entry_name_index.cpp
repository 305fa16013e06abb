#include "res/pack/read/entry_name_index.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/fs/destination_tree.h"

namespace vorna::res::pack {
namespace {

// What is compared of a name: the path the unpacker gives it below the
// destination, its elements joined by "\".
std::string Comparable(std::string_view name) { return core::DestinationTree::Normalize(name); }

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
  return hash ^ (hash >> 32);
}

// A hash of a comparable name, taken eight bytes at a time: every name is
// hashed when the index is built. Equal hashes only make candidates; the
// comparable names decide.
std::uint64_t NameHash(std::string_view comparable) {
  std::uint64_t hash = comparable.size();
  for (; comparable.size() >= 8; comparable.remove_prefix(8)) {
    std::uint64_t word = 0;
    std::memcpy(&word, comparable.data(), 8);
    hash = Mix(hash, word);
  }
  std::uint64_t tail = 0;  // the size hashed first tells NUL bytes from padding
  if (!comparable.empty()) std::memcpy(&tail, comparable.data(), comparable.size());
  return Mix(hash, tail);
}

constexpr auto kByHash = [](const auto& x, const auto& y) { return x.hash < y.hash; };

}  // namespace

bool SameEntryName(std::string_view a, std::string_view b) { return Comparable(a) == Comparable(b); }

bool LandsBelowTheDestination(std::string_view name) {
  return core::DestinationTree::PlacementOf(name) == core::DestinationTree::Placement::placed;
}

EntryNameIndex::EntryNameIndex(std::span<const zip::ZipEntry> entries) : entries_(entries) {
  slots_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (LandsBelowTheDestination(entries[i].name)) {
      slots_.push_back({NameHash(Comparable(entries[i].name)), i});
    }
  }
  std::sort(slots_.begin(), slots_.end(), kByHash);
}

std::optional<std::size_t> EntryNameIndex::Find(std::string_view name) const {
  const std::string wanted = Comparable(name);
  const auto [first, last] =
      std::equal_range(slots_.begin(), slots_.end(), Slot{NameHash(wanted), 0}, kByHash);
  // Names that land on one path share a hash; of those, the last entry
  // wins, as it is the one written last.
  std::optional<std::size_t> found;
  for (auto slot = first; slot != last; ++slot) {
    if ((!found || slot->index > *found) && Comparable(entries_[slot->index].name) == wanted) {
      found = slot->index;
    }
  }
  return found;
}

}  // namespace vorna::res::pack
