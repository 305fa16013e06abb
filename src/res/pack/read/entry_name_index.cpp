#include "res/pack/read/entry_name_index.h"

#include <utility>

#include "core/fs/destination_tree.h"

namespace vorna::res::pack {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `rest`, a name past its leading separators, is already the
// unpacker's form of itself: elements that are neither empty nor ".",
// each after a single "\". One pass, a few steps a byte.
bool IsJoinedForm(std::string_view rest) {
  char before = '\\';  // the start counts as a separator
  char two_before = '\\';
  for (const char c : rest) {
    if (c == '/') return false;
    if (c == '\\' && (before == '\\' || (before == '.' && two_before == '\\'))) return false;
    two_before = before;
    before = c;
  }
  // The end closes the last element as a separator would.
  return before != '\\' && !(before == '.' && two_before == '\\');
}

// The last element of a name in the unpacker's form.
std::string_view LastElement(std::string_view comparable) {
  const std::size_t cut = comparable.rfind('\\');
  return cut == std::string_view::npos ? comparable : comparable.substr(cut + 1);
}

// False when `name` cannot lead where a name of last element `last` does:
// a name that ends in a byte other than a separator or "." has its last
// element, which every path it leads to ends with, right there. Cheap, so
// that a scan compares little more than the end of every name.
bool MayLandWith(std::string_view name, std::string_view last) {
  if (name.empty() || IsSeparator(name.back()) || name.back() == '.') return true;
  if (name.size() < last.size()) return false;
  const std::size_t before = name.size() - last.size();
  if (name.substr(before) != last) return false;
  return before == 0 || IsSeparator(name[before - 1]);
}

}  // namespace

std::string_view ComparableName(std::string_view name, std::string& scratch) {
  std::size_t leading = 0;
  while (leading < name.size() && IsSeparator(name[leading])) ++leading;
  const std::string_view rest = name.substr(leading);
  if (IsJoinedForm(rest)) return rest;
  scratch = core::DestinationTree::Normalize(name);
  return scratch;
}

bool SameEntryName(std::string_view a, std::string_view b) {
  std::string a_scratch;
  std::string b_scratch;
  return ComparableName(a, a_scratch) == ComparableName(b, b_scratch);
}

bool LandsBelowTheDestination(std::string_view name) {
  return core::DestinationTree::PlacementOf(name) == core::DestinationTree::Placement::placed;
}

EntryNameIndex::EntryNameIndex(std::size_t count, NameAt name_at)
    : count_(count), name_at_(std::move(name_at)) {}

std::optional<std::size_t> EntryNameIndex::Find(std::string_view name) const {
  std::string scratch;
  const std::string_view wanted = ComparableName(name, scratch);
  // One lookup is served by a scan, cheaper than building the table; a
  // table too large for 32-bit slots is never built.
  if (!looked_up_.exchange(true) || count_ > EntryTable::kMostEntries) return Scan(wanted);
  // Of the names that land on one path, the last entry wins, as it is the
  // one written last.
  std::optional<std::size_t> found;
  std::string candidate_scratch;
  Table().ForEachCandidate(HashName(wanted), [&](std::size_t index) {
    if (found && index < *found) return;
    const std::string_view candidate = name_at_(index);
    if (ComparableName(candidate, candidate_scratch) == wanted && LandsBelowTheDestination(candidate)) {
      found = index;
    }
  });
  return found;
}

std::optional<std::size_t> EntryNameIndex::Scan(std::string_view wanted) const {
  // From the last entry back: the first found is the one that wins.
  const std::string_view last = LastElement(wanted);
  std::string scratch;
  for (std::size_t index = count_; index-- > 0;) {
    const std::string_view name = name_at_(index);
    if (MayLandWith(name, last) && ComparableName(name, scratch) == wanted &&
        LandsBelowTheDestination(name)) {
      return index;
    }
  }
  return std::nullopt;
}

const EntryTable& EntryNameIndex::Table() const {
  // Every name goes in, whether it lands or not: a lookup asks that of its
  // few candidates alone.
  std::call_once(table_built_, [this] {
    EntryTable table(count_);
    std::string scratch;
    for (std::size_t index = 0; index < count_; ++index) {
      table.Insert(HashName(ComparableName(name_at_(index), scratch)), index);
    }
    table_ = std::move(table);
  });
  return table_;
}

}  // namespace vorna::res::pack
