#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace vorna::test {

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

// The built binary running in the background with `args` in `cwd`, its
// standard output and error going to files, so that a test can watch it and
// stop it halfway. A process still running at destruction is killed.
class ToolProcess {
 public:
  ToolProcess(const std::vector<std::string>& args, const std::string& cwd,
              const StandardStreams& streams = {});
  ~ToolProcess();
  ToolProcess(const ToolProcess&) = delete;
  ToolProcess& operator=(const ToolProcess&) = delete;

  // What it has written to standard output and error so far.
  std::string out() const;
  std::string err() const;

  // Polls `ready` until it holds (true), or the process has ended or
  // `timeout` has passed (false).
  bool WaitUntil(const std::function<bool()>& ready, std::chrono::milliseconds timeout);

  // The files the process holds open, where the system lists them (Linux;
  // elsewhere none): each by the path the system gives for it and its size.
  struct OpenFile {
    std::string target;
    std::uintmax_t size = 0;
  };
  std::vector<OpenFile> OpenFiles() const;

  // POSIX: sends `signal`. Windows, which has no signals: ends the process
  // at once with exit code `signal`, as a kill does.
  void Stop(int signal);

  // How the process ended.
  struct Ending {
    bool ended = false;  // false: still running after the timeout, then killed
    int exit_code = -1;  // when it exited
    int signal = 0;      // POSIX: the signal that ended it, 0 if none
  };
  Ending Wait(std::chrono::milliseconds timeout);

 private:
  // Takes the ending once the process has ended; `block` waits for that.
  // True when it has ended.
  bool Reap(bool block);

  ScratchDir capture_;          // holds the out and err files
  std::intptr_t process_ = -1;  // a pid or a process HANDLE; -1 once reaped
  Ending ending_;
};

}  // namespace vorna::test
