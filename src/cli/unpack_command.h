#pragma once

#include <string>
#include <string_view>

#include "cli/entry.h"

namespace cli {

// The destination argument with at most one trailing "\" removed. Entry
// names are appended to it as text, not joined as paths.
std::string DestinationPrefix(std::string_view destination);

// False for an entry name that could leave the destination or name another
// file than it says: one with a ".." element ("\" and "/" both separate),
// a ":" (drives, alternate streams) or a NUL byte.
bool IsSafeEntryName(std::string_view name);

// vorna-pack source-file dest-dir [quiet]
void exec_unpack(const Arguments& args);

}  // namespace cli
