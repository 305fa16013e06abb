#pragma once

#include "cli/entry.h"

namespace cli {

// vorna-pack source-dir[:exclude-dir1][:exclude-dir2] dest-file [quiet]
void exec_pack(const Arguments& args);

}  // namespace cli
