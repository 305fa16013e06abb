#include "cli/entry.h"

#include <algorithm>
#include <optional>
#include <string>

#include "cli/console.h"
#include "cli/pack_command.h"
#include "cli/unpack_command.h"
#include "core/platform/os.h"
#include "core/process/startup.h"
#include "core/threads/thread_counts.h"
#include "core/threads/worker_threads.h"

#ifndef VORNA_TARGET
#error "VORNA_TARGET must name the build's target, such as linux/amd64"
#endif

namespace vorna::cli {
namespace {

void PrintBanner() {
  PrintLine("");
  PrintLine("VORNA STATIC RESOURCE PACKING 1.0 for " VORNA_TARGET);
  PrintLine("Made by the Vorna static resource team");
  PrintLine("https://vorna.dev/pack");
  PrintLine("");
}

void PrintUsage() {
  PrintLine("pack:");
  PrintLine("vorna-pack source-dir[:exclude-dir1][:exclude-dir2] dest-file [quiet]");
  PrintLine("");
  PrintLine("unpack:");
  PrintLine("vorna-pack source-file dest-dir [quiet]");
  PrintLine("");
}

// `text` with every byte that is not printable ASCII shown as "?": a
// setting's value can hold anything, and the line must stay one line.
std::string Printable(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c < ' ' || c > '~'; }, '?');
  return text;
}

// A VORNA_PACK_THREADS that asks for no count is ignored, and says so.
void PrintIgnoredThreadsSetting() {
  const std::optional<std::string> ignored = core::IgnoredWorkerThreadsSetting();
  if (!ignored) return;
  const unsigned threads = core::CompressionThreads();
  PrintLine(std::string(core::kWorkerThreadsVariable) + "=" + Printable(*ignored) +
            " is not a whole number from 1; using " + std::to_string(threads) +
            (threads == 1 ? " thread" : " threads") + ", as when it is not set");
}

}  // namespace

bool source_is_file(const Arguments& args) {
  const std::string source = args.size() > 1 ? args[1] : std::string();
  auto [info, error] = core::os::Stat(source);
  if (error || info.is_directory()) return false;
  return info.size > 0;
}

void Entry(const Arguments& args) {
  PrintBanner();
  if (args.size() < 3) {
    PrintUsage();
    return;
  }
  PrintIgnoredThreadsSetting();
  // Command-line paths are relative to where the user started the program.
  (void)core::os::ChangeDirectory(core::start_dir());
  if (source_is_file(args)) {
    exec_unpack(args);
  } else {
    exec_pack(args);
  }
}

}  // namespace vorna::cli