#include "res/pack/read/entry_name_index.h"

#include <algorithm>
#include <cstring>

namespace vorna::res::pack {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// What is compared of a name: everything after its leading separator, if
// it has one. Every name then reads as that separator followed by it.
std::string_view Comparable(std::string_view name) {
  if (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
  return name;
}

char Canonical(char c) { return c == '/' ? '\\' : c; }

constexpr std::uint64_t kEachByte = 0x0101010101010101u;

// `word` with each "/" byte turned into "\": a byte of x is zero where `word`
// holds "/", and `zero` has the top bit of exactly those bytes set.
std::uint64_t CanonicalWord(std::uint64_t word) {
  constexpr std::uint64_t kLow7 = kEachByte * 0x7F;
  const std::uint64_t x = word ^ (kEachByte * '/');
  const std::uint64_t zero = ~(((x & kLow7) + kLow7) | x | kLow7);
  return word ^ ((zero >> 7) * ('/' ^ '\\'));
}

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
  return hash ^ (hash >> 32);
}

// A hash of the comparable part with "/" read as "\", taken eight bytes at a
// time: every name is hashed when the index is built. Equal hashes only
// make candidates; SameEntryName decides.
std::uint64_t NameHash(std::string_view name) {
  name = Comparable(name);
  std::uint64_t hash = name.size();
  for (; name.size() >= 8; name.remove_prefix(8)) {
    std::uint64_t word = 0;
    std::memcpy(&word, name.data(), 8);
    hash = Mix(hash, CanonicalWord(word));
  }
  std::uint64_t tail = 0;  // the size hashed first tells NUL bytes from padding
  if (!name.empty()) std::memcpy(&tail, name.data(), name.size());
  return Mix(hash, CanonicalWord(tail));
}

constexpr auto kByHash = [](const auto& x, const auto& y) { return x.hash < y.hash; };

}  // namespace

bool SameEntryName(std::string_view a, std::string_view b) {
  a = Comparable(a);
  b = Comparable(b);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return Canonical(x) == Canonical(y); });
}

EntryNameIndex::EntryNameIndex(std::span<const zip::ZipEntry> entries) : entries_(entries) {
  slots_.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) slots_.push_back({NameHash(entries[i].name), i});
  std::sort(slots_.begin(), slots_.end(), kByHash);
}

std::optional<std::size_t> EntryNameIndex::Find(std::string_view name) const {
  const auto [first, last] =
      std::equal_range(slots_.begin(), slots_.end(), Slot{NameHash(name), 0}, kByHash);
  // Equal names share a hash; of those, the last entry wins.
  std::optional<std::size_t> found;
  for (auto slot = first; slot != last; ++slot) {
    if ((!found || slot->index > *found) && SameEntryName(entries_[slot->index].name, name)) {
      found = slot->index;
    }
  }
  return found;
}

}  // namespace vorna::res::pack