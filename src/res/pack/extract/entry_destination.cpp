#include "res/pack/extract/entry_destination.h"

#include <algorithm>

#include "core/fs/destination_tree.h"
#include "core/platform/path.h"

namespace vorna::res::pack {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string DestinationPrefix(std::string_view destination) {
  if (destination.ends_with('\\')) destination.remove_suffix(1);
  return std::string(destination);
}

bool NamesNoDirectory(std::string_view destination) {
  if (destination.empty()) return true;
  std::string path(destination);
  std::replace(path.begin(), path.end(), '/', core::path::separator);
  return core::path::Clean(path) == std::string(1, core::path::separator);
}

std::string OutputPath(std::string_view prefix, std::string_view name) {
  std::string path(prefix);
  const bool joined = (!name.empty() && IsSeparator(name.front())) ||
                      (!prefix.empty() && IsSeparator(prefix.back()));
  if (!joined) path += '\\';
  path += name;
  return path;
}

bool IsDirectoryName(std::string_view name) {
  if (name.empty()) return false;
  if (IsSeparator(name.back())) return true;
  // A last element "." names the directory that holds it.
  const std::size_t cut = name.find_last_of("\\/");
  return name.substr(cut == std::string_view::npos ? 0 : cut + 1) == ".";
}

std::optional<SkipReason> ReasonToSkip(std::string_view name) {
  using Placement = core::DestinationTree::Placement;
  switch (core::DestinationTree::PlacementOf(name)) {
    case Placement::empty:
      return SkipReason::empty_name;
    case Placement::too_long:
      return SkipReason::name_too_long;
    case Placement::leads_outside:
      return SkipReason::leads_outside;
    case Placement::placed:
      break;
  }
  return std::nullopt;
}

}  // namespace vorna::res::pack