#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cli/entry.h"
#include "core/error.h"
#include "core/io.h"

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

// True for the name of a directory entry: one that ends in "\" or "/".
bool IsDirectoryName(std::string_view name);

// Why the entry `name` is not unpacked, or nothing when it is. Refused are
// a name without any element but empty and "." ones, which would land on
// the destination itself; a name longer than any path the system can open
// (os::IsOpenableLength); and a name that could leave the destination or
// name another file than it says: one with a ".." element ("\" and "/" both
// separate), a ":" (drives, alternate streams), a NUL byte, or an element
// the file system cannot hold under that name (os::CanHoldName).
std::optional<std::string_view> SkipReason(std::string_view name);

// Prints one line of the unpack's output.
using PrintFn = std::function<void(std::string_view line)>;

// Unpacks the pack of `size` bytes behind `pack` below the destination
// `prefix` (DestinationPrefix), decoding ahead on `threads` threads. Prints
// through `print` a line for each entry that is skipped, and the path of
// each one written once it has its name, when `verbose`. Nothing is written
// through a link below the destination: an entry whose path meets one is
// skipped. Returns the error that ended the run, or none once every file
// written is on stable storage.
core::Error UnpackInto(core::IReaderAt& pack, std::int64_t size, const std::string& prefix,
                       bool verbose, const PrintFn& print, unsigned threads);

// vorna-pack source-file dest-dir [quiet]
void exec_unpack(const Arguments& args);

}  // namespace cli
