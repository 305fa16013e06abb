#pragma once

#include <string>
#include <vector>

namespace vorna_test {

// What one run of the built vorna-pack binary printed and returned.
struct ToolRun {
  int exit_code = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs the built binary with `args` in the working directory `cwd`.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = ".");

// The exact banner the binary prints first on every run.
std::string Banner();

}  // namespace vorna_test
