#include "core/fs/destination_tree.h"

#include <utility>

namespace core {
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

Error DestinationTree::OpenRoot() {
  if (Error e = os::MakeDirectories(root_)) return e;
  // "C:" names the root of drive C here, as the root's entries are joined
  // to it with a separator.
  const bool ends_in_separator = !root_.empty() && IsSeparator(root_.back());
  auto [directory, error] = os::Directory::Open(ends_in_separator ? root_ : root_ + '\\');
  if (error) return error;
  root_directory_ = std::make_shared<const os::Directory>(std::move(directory));
  last_directory_ = root_directory_;
  return {};
}

Result<DestinationTree::Place> DestinationTree::Reach(std::string_view relative) {
  if (!root_directory_) {
    if (Error e = OpenRoot()) return {{}, std::move(e)};
  }
  std::string wanted;
  ForEachElement(relative, [&](std::string_view element) {
    if (!wanted.empty()) wanted += '\\';
    wanted += element;
    return true;
  });
  if (wanted == last_) return {{last_directory_, false}, {}};

  std::shared_ptr<const os::Directory> directory = root_directory_;
  std::string path = root_;  // for messages
  Error error;
  bool through_link = false;
  ForEachElement(wanted, [&](std::string_view element) {
    if (!path.empty() && !IsSeparator(path.back())) path += '\\';
    path += element;
    auto [child, child_error] = directory->OpenChild(element, path);
    error = std::move(child_error);
    through_link = child.is_link;
    if (error || through_link) return false;
    directory = std::make_shared<const os::Directory>(std::move(child.directory));
    return true;
  });
  if (error) return {{}, std::move(error)};
  if (through_link) return {{nullptr, true}, {}};
  last_ = std::move(wanted);
  last_directory_ = directory;
  return {{std::move(directory), false}, {}};
}

}  // namespace core
