#include "cli/unpack_command.h"

#include "cli/console.h"

namespace cli {

void exec_unpack(const Arguments&) { PrintLine("unpacking is not available yet"); }

}  // namespace cli
