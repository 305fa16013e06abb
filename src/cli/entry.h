#pragma once

#include "cli/arguments.h"

namespace vorna::cli {

// Prints the banner; with a source and a destination runs the unpack command
// when the source is an existing non-empty file and the pack command
// otherwise; with fewer arguments prints the usage.
void Entry(const Arguments& args);

// True when argument 1 names something that is not a directory and whose
// size is above zero (links followed); false when it cannot be examined.
bool source_is_file(const Arguments& args);

}  // namespace vorna::cli