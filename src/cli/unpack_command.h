#pragma once

#include "cli/arguments.h"

namespace vorna::cli {

// vorna-pack source-file dest-dir [quiet]
void exec_unpack(const Arguments& args);

}  // namespace vorna::cli