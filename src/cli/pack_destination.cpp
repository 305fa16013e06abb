#include "cli/pack_destination.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/path.h"

namespace vorna::cli {
namespace {

core::Error Refused(std::string_view destination, std::string_view why) {
  return core::Error("pack: " + std::string(destination) + " " + std::string(why) +
                     "; nothing was written");
}

// The last element of `destination`, after its drive and any separator;
// empty when it ends in a separator.
std::string_view LastElement(std::string_view destination) {
  destination.remove_prefix(core::os::SourceDriveLength(destination));
  const std::size_t cut = destination.find_last_of("\\/");
  return cut == std::string_view::npos ? destination : destination.substr(cut + 1);
}

// The destination's own name, when its file has other names (hard links)
// as well; nothing when it has none, or when the name cannot be told apart
// from them, and the whole file is to be left out.
std::optional<res::pack::FileName> NameAmongOthers(std::string_view destination,
                                                   const core::FileId& file) {
  auto [names, error] = core::os::LinkCount(destination);
  if (error || names <= 1) return std::nullopt;
  // Windows takes "/" as a separator too; on POSIX the command line has
  // turned every "/" into "\" already.
  std::string spelled(destination);
  std::replace(spelled.begin(), spelled.end(), '/', '\\');
  auto [directory, directory_error] = core::os::Identity(core::path::Directory(spelled));
  if (directory_error) return std::nullopt;
  return res::pack::FileName{file, directory, core::path::Base(spelled)};
}

}  // namespace

core::Error CheckDestination(std::string_view destination) {
  if (destination.empty()) {
    return core::Error("pack: no destination file given; nothing was written");
  }
  const std::string_view name = LastElement(destination);
  if (name.empty() || name == "." || name == "..") {
    return Refused(destination, "names a directory, not a file");
  }
  if (!core::os::CanHoldName(name)) return Refused(destination, "cannot name a file here");
  auto [info, error] = core::os::Stat(destination);
  if (error) return {};  // nothing there yet, or creating it reports the error
  if (info.is_directory()) return Refused(destination, "names a directory, not a file");
  if (!info.is_regular()) return Refused(destination, "is not a regular file");
  return {};
}

void LeaveOutReplacedFile(std::string_view destination, res::pack::Selection& selection) {
  auto [own, error] = core::os::Lstat(destination);
  if (error || !own.is_regular()) return;
  auto [file, identity_error] = core::os::Identity(destination);
  if (identity_error) return;
  if (std::optional<res::pack::FileName> name = NameAmongOthers(destination, file)) {
    selection.never_pack_names.push_back(std::move(*name));
  } else {
    selection.never_pack.push_back(file);
  }
}

}  // namespace vorna::cli