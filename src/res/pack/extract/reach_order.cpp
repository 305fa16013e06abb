#include "res/pack/extract/reach_order.h"

#include <algorithm>
#include <unordered_map>

#include "core/fs/destination_tree.h"
#include "res/pack/extract/entry_destination.h"

namespace vorna::res::pack {
namespace {

// The names below the destination as a tree of element forms, each node
// with the last entry so far that leaves a file there.
class FormTree {
 public:
  static constexpr std::size_t kRoot = 0;

  FormTree() : last_file_(1, ReachOrder::kNone) {}

  std::size_t Child(std::size_t parent, std::string_view element) {
    std::string key = std::to_string(parent);
    key += '/';  // never part of an element
    key += ReachOrder::ElementForm(element);
    const auto [it, added] = children_.try_emplace(std::move(key), last_file_.size());
    if (added) last_file_.push_back(ReachOrder::kNone);
    return it->second;
  }

  std::size_t& last_file(std::size_t node) { return last_file_[node]; }

 private:
  std::unordered_map<std::string, std::size_t> children_;
  std::vector<std::size_t> last_file_;
};

// Calls `visit` with each element of `relative` that Reach passes through.
template <typename Visit>
void ForEachElement(std::string_view relative, Visit visit) {
  const std::string normalized = core::DestinationTree::Normalize(relative);
  std::string_view rest = normalized;
  while (!rest.empty()) {
    const std::size_t cut = std::min(rest.find('\\'), rest.size());
    visit(rest.substr(0, cut));
    rest.remove_prefix(std::min(cut + 1, rest.size()));
  }
}

}  // namespace

std::string ReachOrder::ElementForm(std::string_view element) {
  std::string form;
  form.reserve(element.size());
  bool in_mark = false;
  for (const char c : element) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      if (!in_mark) form += '\x80';
      in_mark = true;
      continue;
    }
    in_mark = false;
    form += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return form;
}

ReachOrder::ReachOrder(std::size_t count, const EntryAt& entry_at)
    : reaches_(count, false), file_in_the_way_(count, kNone), first_reaching_(count) {
  FormTree tree;
  for (std::size_t index = 0; index < count; ++index) {
    const zip::ZipEntry entry = entry_at(index);
    const std::string_view name = entry.name;
    if (ReasonToSkip(name)) continue;
    const bool directory = IsDirectoryName(name);
    // Its content is read before its directory is reached: one that holds
    // data is skipped or fails, and reaches nothing.
    if (directory && entry.uncompressed_size > 0) continue;
    const std::size_t cut = name.find_last_of("\\/");
    const std::string_view parent =
        cut == std::string_view::npos ? std::string_view() : name.substr(0, cut);
    const std::string_view reached = directory ? name : parent;
    std::size_t node = FormTree::kRoot;
    std::size_t in_the_way = kNone;
    ForEachElement(reached, [&](std::string_view element) {
      node = tree.Child(node, element);
      const std::size_t file = tree.last_file(node);
      if (file != kNone) in_the_way = in_the_way == kNone ? file : std::max(in_the_way, file);
    });
    if (!directory) tree.last_file(tree.Child(node, name.substr(cut + 1))) = index;
    reaches_[index] = true;
    file_in_the_way_[index] = in_the_way;
    first_reaching_ = std::min(first_reaching_, index);
  }
}

}  // namespace vorna::res::pack
