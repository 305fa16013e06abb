// The names and path lengths this system's file systems take, and the
// drive a source argument begins with (none here).

#include <climits>

#include "core/platform/os.h"

namespace vorna::core::os {

bool CanHoldName(std::string_view element) { return element.size() <= NAME_MAX; }

bool IsOpenableLength(std::string_view path) { return path.size() < PATH_MAX; }

std::size_t SourceDriveLength(std::string_view) { return 0; }

}  // namespace vorna::core::os