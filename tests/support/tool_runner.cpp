#include "support/tool_runner.h"

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

namespace vorna_test {
namespace {

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  ScratchDir capture;
  std::string command = "cd " + ShellQuote(cwd) + " && " + ShellQuote(VORNA_PACK_EXE);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(capture.native("out").string()) + " 2>" +
             ShellQuote(capture.native("err").string()) + " </dev/null";
  const int status = std::system(command.c_str());
  ToolRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = Slurp(capture.native("out"));
  run.err = Slurp(capture.native("err"));
  return run;
}

std::string Banner() {
  return "\nVORNA STATIC RESOURCE PACKING 1.0 for " VORNA_TARGET
         "\nMade by the Vorna static resource team\nhttps://vorna.dev/pack\n\n";
}

}  // namespace vorna_test
