#pragma once

#include <string>
#include <string_view>

#include "cli/entry.h"

namespace cli {

// The destination argument with at most one trailing "\" removed.
std::string DestinationPrefix(std::string_view destination);

// True for a destination that names no directory: an empty one, or one of
// separators only ("\" or "/"), which would put every entry at the root of
// the file system.
bool NamesNoDirectory(std::string_view destination);

// Where the entry `name` goes: the prefix followed by the name, with a "\"
// between them unless the name begins with a separator or the prefix ends
// with one, so that every entry lands inside the destination.
std::string OutputPath(std::string_view prefix, std::string_view name);

// False for an entry name that could leave the destination or name another
// file than it says: one with a ".." element ("\" and "/" both separate),
// a ":" (drives, alternate streams), a NUL byte, or an element the file
// system cannot hold under that name (os::CanHoldName: device names and
// trailing dots or spaces on Windows).
bool IsSafeEntryName(std::string_view name);

// vorna-pack source-file dest-dir [quiet]
void exec_unpack(const Arguments& args);

}  // namespace cli
