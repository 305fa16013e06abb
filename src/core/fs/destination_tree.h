#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/platform/os.h"
#include "core/threads/mutex.h"
#include "core/threads/thread_annotations.h"

namespace vorna::core {

// The directories below a destination directory, made and opened one
// element at a time, each inside the open directory above it
// (os::Directory) and never through a link: a path that meets a link below
// the destination goes no further, and a link put in place of a directory
// during the run redirects nothing reached after it. The destination and
// the directories on the way to the one reached last stay open, at most
// kOpenDirectories of them below the destination, so that the next path
// asked for is reached from the deepest directory the two share, and
// neither memory nor open handles grow faster than the length of a path,
// however deep it goes.
class DestinationTree {
 public:
  // The most directories below the destination that stay open: the deepest
  // ones on the way to the directory reached last.
  static constexpr std::size_t kOpenDirectories = 16;

  // `root` is the destination's path. It is made with every missing
  // ancestor, and opened, on first use; links on the way there and at it
  // are followed: that directory is the caller's choice.
  explicit DestinationTree(std::string root) : root_(std::make_shared<Root>(std::move(root))) {}

  // Another tree below the same root, for another thread: the root is made
  // and opened once for all of them.
  DestinationTree Branch() const { return DestinationTree(root_); }

  // Where a path below the root leads.
  struct Place {
    std::shared_ptr<const os::Directory> directory;  // open unless `through_link`
    bool through_link = false;  // a link stands on the way
  };

  // The directory `relative` names below the root, made with every missing
  // directory on the way. Its elements are separated by "\" or "/"; empty
  // and "." elements are passed over, so that one without any other names
  // the root. Errors name the directory that failed, below the root
  // ("mkdir root\a\b: message"). The directories on the way to the one
  // reached last are kept open, and those a later path shares with it are
  // taken from there: one that is moved or replaced meanwhile is not looked
  // up again.
  Result<Place> Reach(std::string_view relative);

  // Reach for a directory whose way is all there: what Reach would give,
  // without making anything; nothing when a directory on the way, or the
  // root, is missing or cannot be opened, or this tree has not opened the
  // root yet, for Reach to make it or say why.
  std::optional<Place> ReachExisting(std::string_view relative);

  // The elements of `relative` that Reach passes through, joined by "\":
  // the form in which TakeMade names directories.
  static std::string Normalize(std::string_view relative);

  // Whether an entry named `relative` has a place below the root. Refused
  // are a name without any element but empty and "." ones, which would
  // land on the root itself (empty); a name longer than any path the
  // system can open, os::IsOpenableLength (too_long); and a name that
  // could leave the root or name another file than it says (leads_outside):
  // one with a ".." element ("\" and "/" both separate), a ":" (drives,
  // alternate streams), a NUL byte, or an element the file system cannot
  // hold under that name (os::CanHoldName).
  enum class Placement { placed, empty, too_long, leads_outside };
  static Placement PlacementOf(std::string_view relative);

  // The directories Reach has made since the last call, each as its
  // elements below the root joined by "\", outer ones first.
  std::vector<std::string> TakeMade() { return std::exchange(made_, {}); }

  // Removes the directory `relative` names below the root (as TakeMade
  // gives it) if it is empty. It is reached without making anything or
  // passing through a link; where that fails nothing is removed.
  void RemoveIfEmpty(std::string_view relative);

 private:
  // The destination, shared by a tree and its branches.
  struct Root {
    explicit Root(std::string root_path) : path(std::move(root_path)) {}
    const std::string path;
    Mutex mutex;
    std::shared_ptr<const os::Directory> directory GUARDED_BY(mutex);
  };

  explicit DestinationTree(std::shared_ptr<Root> root) : root_(std::move(root)) {}

  Error OpenRoot() EXCLUDES(root_->mutex);
  // Reach, making what is missing only when `make` says so.
  Result<Place> Walk(std::string_view relative, bool make);

  std::shared_ptr<Root> root_;
  std::shared_ptr<const os::Directory> root_directory_;
  // The elements of the directory reached last, outer ones first, and each
  // one's directory while it is among the deepest kOpenDirectories: null
  // above them, where a path that turns off is reached from the root again.
  std::vector<std::string> reached_;
  std::vector<std::shared_ptr<const os::Directory>> open_;
  std::vector<std::string> made_;  // since the last TakeMade
};

}  // namespace vorna::core