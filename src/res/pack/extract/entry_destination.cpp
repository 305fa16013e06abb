#include "res/pack/extract/entry_destination.h"

#include <algorithm>

#include "core/platform/os.h"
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
  bool names_something = false;
  bool leads_outside = name.find(':') != std::string_view::npos ||
                       name.find('\0') != std::string_view::npos;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view element = name.substr(start, end - start);
    names_something = names_something || (!element.empty() && element != ".");
    leads_outside = leads_outside || element == ".." || !core::os::CanHoldName(element);
    start = end + 1;
  }
  if (!names_something) return SkipReason::empty_name;
  if (!core::os::IsOpenableLength(name)) return SkipReason::name_too_long;
  if (leads_outside) return SkipReason::leads_outside;
  return std::nullopt;
}

}  // namespace vorna::res::pack