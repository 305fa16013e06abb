// The names and path lengths this system's file systems take, how it
// writes a path, and the drive a source argument begins with (none here).

#include <algorithm>
#include <climits>
#include <string>

#include "core/platform/os.h"

namespace vorna::core::os {

bool CanHoldName(std::string_view element) { return element.size() <= NAME_MAX; }

std::string SystemPath(std::string_view path) {
  std::string shown(path);
  std::replace(shown.begin(), shown.end(), '\\', '/');
  return shown;
}

bool IsOpenableLength(std::string_view path) { return path.size() < PATH_MAX; }

std::size_t SourceDriveLength(std::string_view) { return 0; }

}  // namespace vorna::core::os