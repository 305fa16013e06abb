#pragma once

#include <string>
#include <string_view>

#include "core/platform/os.h"

namespace vorna::cli {

// Prints one line on the standard error stream: the text and a newline,
// written at once.
inline void PrintLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  core::os::WriteError(line);
}

}  // namespace vorna::cli