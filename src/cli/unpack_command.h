#pragma once

#include "cli/arguments.h"

namespace cli {

// vorna-pack source-file dest-dir [quiet]
void exec_unpack(const Arguments& args);

}  // namespace cli
