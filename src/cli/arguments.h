#pragma once

#include <string>
#include <vector>

namespace cli {

// The program's arguments: program path, source, destination, "quiet".
using Arguments = std::vector<std::string>;

}  // namespace cli
