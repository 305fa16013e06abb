#include "core/fs/destination_tree.h"

#include <utility>

namespace vorna::core {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Calls `visit` with each element of `relative` that names a directory
// below the one before it, every one but the empty and "." elements, until
// it returns false.
template <typename Visit>
void ForEachElement(std::string_view relative, Visit visit) {
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !IsSeparator(relative[end])) ++end;
    const std::string_view element = relative.substr(start, end - start);
    if (!element.empty() && element != "." && !visit(element)) return;
    start = end + 1;
  }
}

}  // namespace

// For example, "a/./b\" becomes "a\b", and "." becomes the empty string, which stands for the
// root.
std::string DestinationTree::Normalize(std::string_view relative) {
  std::string joined;
  ForEachElement(relative, [&](std::string_view element) {
    if (!joined.empty()) joined += '\\';
    joined += element;
    return true;
  });
  return joined;
}

DestinationTree::Placement DestinationTree::PlacementOf(std::string_view relative) {
  bool names_something = false;
  bool leads_outside = relative.find(':') != std::string_view::npos ||
                       relative.find('\0') != std::string_view::npos;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relative.size();
    const std::string_view element = relative.substr(start, end - start);
    names_something = names_something || (!element.empty() && element != ".");
    leads_outside = leads_outside || element == ".." || !os::CanHoldName(element);
    start = end + 1;
  }
  if (!names_something) return Placement::empty;
  if (!os::IsOpenableLength(relative)) return Placement::too_long;
  if (leads_outside) return Placement::leads_outside;
  return Placement::placed;
}

Error DestinationTree::OpenRoot() {
  const MutexLock lock(root_->mutex);
  if (!root_->directory) {
    const std::string& root = root_->path;
    if (Error e = os::MakeDirectories(root)) return e;
    // "C:" names the root of drive C here, as the root's entries are joined
    // to it with a separator.
    const bool ends_in_separator = !root.empty() && IsSeparator(root.back());
    auto [directory, error] = os::Directory::Open(ends_in_separator ? root : root + '\\');
    if (error) return error;
    root_->directory = std::make_shared<const os::Directory>(std::move(directory));
  }
  root_directory_ = root_->directory;
  return {};
}

Result<DestinationTree::Place> DestinationTree::Walk(std::string_view relative, bool make) {
  if (!root_directory_) {
    if (Error e = OpenRoot()) return {{}, std::move(e)};
  }
  std::vector<std::string_view> wanted;
  ForEachElement(relative, [&](std::string_view element) {
    wanted.push_back(element);
    return true;
  });
  // The deepest directory open on the way that the path shares with the
  // one reached last; what lies beyond it on that way is let go.
  std::size_t shared = 0;
  while (shared < wanted.size() && shared < reached_.size() && wanted[shared] == reached_[shared]) {
    ++shared;
  }
  std::size_t start = shared;
  while (start > 0 && !open_[start - 1]) --start;
  reached_.resize(start);
  open_.resize(start);
  std::shared_ptr<const os::Directory> directory = start > 0 ? open_.back() : root_directory_;

  std::string path = root_->path;  // for messages
  const std::size_t below_root = path.size() + (path.empty() || IsSeparator(path.back()) ? 0 : 1);
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string_view element = wanted[i];
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    path += element;
    if (i < start) continue;  // open already
    auto [child, error] =
        make ? directory->OpenChild(element, path) : directory->OpenExistingChild(element, path);
    if (error) return {{}, std::move(error)};
    if (child.is_link) return {{nullptr, true}, {}};
    if (child.made) made_.push_back(path.substr(below_root));
    directory = std::make_shared<const os::Directory>(std::move(child.directory));
    reached_.emplace_back(element);
    open_.push_back(directory);
    if (open_.size() > kOpenDirectories) open_[open_.size() - 1 - kOpenDirectories].reset();
  }
  return {{std::move(directory), false}, {}};
}

Result<DestinationTree::Place> DestinationTree::Reach(std::string_view relative) {
  return Walk(relative, true);
}

std::optional<DestinationTree::Place> DestinationTree::ReachExisting(std::string_view relative) {
  // The root is made on first use: a tree that has not opened it leaves
  // that to Reach.
  if (!root_directory_) return std::nullopt;
  auto [place, error] = Walk(relative, false);
  if (error) return std::nullopt;
  return std::move(place);
}

void DestinationTree::RemoveIfEmpty(std::string_view relative) {
  if (!root_directory_ && OpenRoot()) return;
  const std::size_t cut = relative.rfind('\\');
  const std::string_view name = cut == std::string_view::npos ? relative : relative.substr(cut + 1);
  std::shared_ptr<const os::Directory> parent = root_directory_;
  if (cut != std::string_view::npos) {
    bool reached = true;
    ForEachElement(relative.substr(0, cut), [&](std::string_view element) {
      auto [child, error] = parent->OpenExistingChild(element, element);
      reached = !error && !child.is_link;
      if (reached) parent = std::make_shared<const os::Directory>(std::move(child.directory));
      return reached;
    });
    if (!reached) return;
  }
  parent->RemoveChildIfEmpty(name);
  // What was removed may be on the way to the directory reached last.
  reached_.clear();
  open_.clear();
}

}  // namespace vorna::core