#pragma once

// Entries looked up by a key of theirs (a name) without a scan: an
// open-addressing table of 32-bit entry numbers in one allocation, about six
// bytes an entry, filled in one pass with no sort and no comparison. The
// table holds no keys: the caller hashes them, and compares the key of each
// candidate a lookup yields with the one asked for.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace vorna::res::pack {

// A hash of `key`, taken eight bytes at a time. Equal hashes only make
// candidates; the keys decide.
inline std::uint64_t HashName(std::string_view key) {
  const auto mix = [](std::uint64_t hash, std::uint64_t word) {
    hash = (hash ^ word) * 0x9E3779B97F4A7C15u;
    return hash ^ (hash >> 32);
  };
  std::uint64_t hash = key.size();
  for (; key.size() >= 8; key.remove_prefix(8)) {
    std::uint64_t word = 0;
    std::memcpy(&word, key.data(), 8);
    hash = mix(hash, word);
  }
  std::uint64_t tail = 0;  // the size hashed first tells NUL bytes from padding
  if (!key.empty()) std::memcpy(&tail, key.data(), key.size());
  return mix(hash, tail);
}

class EntryTable {
 public:
  // The most entries a table holds: its slots, half as many again, must be
  // counted in 32 bits.
  static constexpr std::size_t kMostEntries = 0xAAAA'AAA0;

  // Holds nothing.
  EntryTable() = default;

  // Room for `count` entries, numbered from 0; `count` is at most
  // kMostEntries.
  explicit EntryTable(std::size_t count)
      : index_bits_(BitWidth(count)),
        slot_count_(count + count / 2 + 1),
        slots_(std::make_unique<std::uint32_t[]>(slot_count_)) {}

  // Puts entry `index`, below the count the table was made for, under
  // `hash`; each entry is put once at most.
  void Insert(std::uint64_t hash, std::size_t index) {
    std::size_t at = Home(hash);
    while (slots_[at] != 0) at = Next(at);
    slots_[at] = SlotOf(hash, index);
  }

  // Calls `visit(index)` for each entry put under `hash`, in no particular
  // order, and now and then for an entry of another hash: the caller
  // compares the keys.
  template <typename Visit>
  void ForEachCandidate(std::uint64_t hash, Visit visit) const {
    if (slot_count_ == 0) return;
    for (std::size_t at = Home(hash); slots_[at] != 0; at = Next(at)) {
      if (Tag(slots_[at]) == TagOf(hash)) visit(EntryOf(slots_[at]));
    }
  }

 private:
  // A slot holds 0 when free, else the entry's number plus one in its low
  // index_bits_ bits and, in the bits above them, as many low bits of the
  // entry's hash: most slots of other keys are passed over on those.
  static unsigned BitWidth(std::size_t count) {
    unsigned bits = 0;
    for (std::uint64_t n = count; n != 0; n >>= 1) ++bits;
    return bits;
  }
  std::uint32_t TagOf(std::uint64_t hash) const {
    return static_cast<std::uint32_t>(hash) & ~IndexMask();
  }
  std::uint32_t IndexMask() const {
    return static_cast<std::uint32_t>((std::uint64_t{1} << index_bits_) - 1);
  }
  std::uint32_t Tag(std::uint32_t slot) const { return slot & ~IndexMask(); }
  std::size_t EntryOf(std::uint32_t slot) const { return (slot & IndexMask()) - 1; }
  std::uint32_t SlotOf(std::uint64_t hash, std::size_t index) const {
    return TagOf(hash) | static_cast<std::uint32_t>(index + 1);
  }
  // Where the search for `hash` starts: its high half scaled to the slots.
  std::size_t Home(std::uint64_t hash) const {
    return static_cast<std::size_t>(((hash >> 32) * slot_count_) >> 32);
  }
  std::size_t Next(std::size_t at) const { return at + 1 == slot_count_ ? 0 : at + 1; }

  unsigned index_bits_ = 0;
  std::size_t slot_count_ = 0;
  std::unique_ptr<std::uint32_t[]> slots_;
};

}  // namespace vorna::res::pack
