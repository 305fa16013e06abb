#include "res/pack/read/entry_name_index.h"

#include <cstring>
#include <utility>

#include "core/fs/destination_tree.h"

namespace vorna::res::pack {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Whether `rest`, a name past its leading separators, is already the
// unpacker's form of itself: elements that are neither empty nor ".",
// each after a single "\".
bool IsJoinedForm(std::string_view rest) {
  std::size_t element = 0;  // where the current element starts
  for (std::size_t at = 0; at <= rest.size(); ++at) {
    if (at < rest.size() && !IsSeparator(rest[at])) continue;
    if (at < rest.size() && rest[at] == '/') return false;
    const std::size_t length = at - element;
    if (length == 0 || (length == 1 && rest[element] == '.')) return false;
    element = at + 1;
  }
  return true;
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
  if (std::memcmp(name.data() + before, last.data(), last.size()) != 0) return false;
  return before == 0 || IsSeparator(name[before - 1]);
}

}  // namespace

std::string_view ComparableName(std::string_view name, std::string& scratch) {
  std::size_t leading = 0;
  while (leading < name.size() && IsSeparator(name[leading])) ++leading;
  const std::string_view rest = name.substr(leading);
  if (rest.empty() || IsJoinedForm(rest)) return rest;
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
  std::string candidate_scratch;
  return Table().Find(HashName(wanted), [&](std::size_t index) {
    return ComparableName(name_at_(index), candidate_scratch) == wanted;
  });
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
  std::call_once(table_built_, [this] {
    EntryTable table(count_);
    std::string scratch;
    std::string other_scratch;
    for (std::size_t index = 0; index < count_; ++index) {
      const std::string_view name = name_at_(index);
      if (!LandsBelowTheDestination(name)) continue;
      const std::string_view comparable = ComparableName(name, scratch);
      // Of the names that land on one path, the last entry wins, as it is
      // the one written last.
      table.Insert(HashName(comparable), index, true, [&](std::size_t other) {
        return ComparableName(name_at_(other), other_scratch) == comparable;
      });
    }
    table_ = std::move(table);
  });
  return table_;
}

}  // namespace vorna::res::pack
