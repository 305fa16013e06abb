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

// How one standard stream of a run is connected.
enum class StreamState {
  open,         // input from the null device; output captured in ToolRun
  closed,       // not open at all (on Windows: no handle)
  broken_pipe,  // a pipe whose other end is closed before the run starts
};

struct StandardStreams {
  StreamState in = StreamState::open;
  StreamState out = StreamState::open;
  StreamState err = StreamState::open;
};

// Runs the built binary with `args` in the working directory `cwd`. A
// stream that is not open leaves its part of ToolRun empty.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd = ".",
                const StandardStreams& streams = {});

// The exact banner the binary prints first on every run.
std::string Banner();

}  // namespace vorna_test
