#include "res/pack/entry_name_index.h"

#include <algorithm>
#include <tuple>

namespace res::pack {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What is compared of a name: everything after its leading separator, if
// it has one. Every name then reads as that separator followed by it.
std::string_view Comparable(std::string_view name) {
  if (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  return name;
}

char Canonical(char c) { return c == '/' ? '\\' : c; }

// FNV-1a over the comparable part, with "/" read as "\".
std::uint64_t NameHash(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : Comparable(name)) {
    hash ^= static_cast<unsigned char>(Canonical(c));
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace

bool SameEntryName(std::string_view a, std::string_view b) {
  a = Comparable(a);
  b = Comparable(b);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Canonical(x) == Canonical(y); });
}

EntryNameIndex::EntryNameIndex(std::span<const PackEntry> entries) : entries_(entries) {
  slots_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) slots_.push_back({NameHash(entries[i].name), i});
  std::sort(slots_.begin(), slots_.end(), [](const Slot& x, const Slot& y) {
    return std::tie(x.hash, x.index) < std::tie(y.hash, y.index);
  });
}

std::optional<std::size_t> EntryNameIndex::Find(std::string_view name) const {
  const std::uint64_t hash = NameHash(name);
  const auto [first, last] = std::equal_range(
      slots_.begin(), slots_.end(), Slot{hash, 0},
      [](const Slot& x, const Slot& y) { return x.hash < y.hash; });
  // Names sharing a hash are in entry order: the last that matches wins.
  for (auto slot = last; slot != first;) {
    --slot;
    if (SameEntryName(entries_[slot->index].name, name)) return slot->index;
  }
  return std::nullopt;
}

}  // namespace res::pack
