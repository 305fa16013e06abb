#pragma once

// The pack command's destination: whether it can take a pack at all, and
// which file a pack written there replaces.

#include <string_view>

#include "core/error.h"
#include "res/pack/write/packer.h"

namespace vorna::cli {

// Refuses, before any work, a destination that cannot take a pack: an empty
// one; one that names a directory (it ends in a separator, its last element
// is "." or "..", or it is an existing directory); one whose name no file
// can have here (os::CanHoldName: a Windows device name such as CON or
// nul.pak); an existing file that is no regular file (a device, a pipe).
// Links are followed. The error reads "pack: ...; nothing was written".
core::Error CheckDestination(std::string_view destination);

// Adds to `selection` what a pack written to `destination` replaces there,
// so that it never goes into the pack: the file at the destination, under
// whatever path leads to it. The rename replaces only the destination's own
// name, so a link there is replaced itself and its target is an ordinary
// file; and a file with other names (hard links) keeps its old content
// under those, which are ordinary files too.
void LeaveOutReplacedFile(std::string_view destination, res::pack::Selection& selection);

}  // namespace vorna::cli