#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorna-pack/extract.h"

// Where the entries of a pack go below a destination, and which names are
// refused.
namespace vorna::res::pack {

// The destination with at most one trailing "\" removed.
std::string DestinationPrefix(std::string_view destination);

// True for a destination that names no directory: an empty one, or one
// that lexically cleans to the bare root ("\", "/", "/.", "\.\", "//.//",
// "\tmp\.."; "\" and "/" both separate), which would put every entry at
// the root of the file system. A drive's root ("D:\", "D:\.") names one.
bool NamesNoDirectory(std::string_view destination);

// Where the entry `name` goes: the prefix followed by the name, with a "\"
// between them unless the name begins with a separator or the prefix ends
// with one, so that every entry lands inside the destination.
std::string OutputPath(std::string_view prefix, std::string_view name);

// True for the name of a directory entry: one that ends in "\" or "/", or
// whose last element is ".", which names the directory before it.
bool IsDirectoryName(std::string_view name);

// Why the entry `name` is not unpacked, or nothing when it is: the names
// core::DestinationTree::PlacementOf gives no place below the destination.
std::optional<SkipReason> ReasonToSkip(std::string_view name);

}  // namespace vorna::res::pack