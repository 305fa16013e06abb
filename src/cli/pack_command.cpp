#include "cli/pack_command.h"

#include "cli/console.h"

namespace cli {

void exec_pack(const Arguments&) { PrintLine("packing is not available yet"); }

}  // namespace cli
