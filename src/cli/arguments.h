#pragma once

#include <string>
#include <vector>

namespace vorna::cli {

// The program's arguments: program path, source, destination, "quiet".
using Arguments = std::vector<std::string>;

}  // namespace vorna::cli