#include "cli/unpack_command.h"

#include <string>

#include "cli/console.h"
#include "core/threads/thread_counts.h"
#include "vorna-pack/extract.h"

namespace vorna::cli {
namespace {

bool IsQuiet(const Arguments& args) { return args.size() > 3 && args[3] == "quiet"; }

void PrintSkipped(std::string_view name, vorna::SkipReason reason) {
  std::string line = "skipped ";
  line.append(name).append(": ").append(vorna::SkipReasonText(reason));
  PrintLine(line);
}

// What the tool prints for the run's outcome. A file that is no pack and a
// pack not newer than the one held both read "no new contents", as they
// always have: build scripts look for that text.
std::string Outcome(const core::Error& error) {
  if (!error) return "done";
  const core::ErrorCode code = error.code();
  const bool refused = code == core::ErrorCode::not_a_pack || code == core::ErrorCode::not_newer;
  return refused ? "no new contents" : error.message();
}

}  // namespace

void exec_unpack(const Arguments& args) {
  vorna::ExtractOptions options;
  options.threads = core::DecodingThreads();
  if (!IsQuiet(args)) options.on_written = PrintLine;
  options.on_skipped = PrintSkipped;
  const core::Error error = vorna::Extract(args[1], args[2], options).error;
  PrintLine(Outcome(error));
}

}  // namespace vorna::cli