// vorna-pack: packs a directory tree into one pack file and back.

#include "cli/console.h"
#include "cli/entry.h"
#include "core/platform/os.h"
#include "core/process/globals.h"
#include "core/process/startup.h"
#include "res/pack/format/frame.h"

int main(int argc, char** argv) {
  // Before anything is opened: a process that cannot keep its files apart
  // from the console does nothing at all.
  if (const vorna::core::Error error = vorna::core::os::PrepareProcess()) {
    vorna::cli::PrintLine(error.message());
    return 1;
  }
  const vorna::cli::Arguments args = vorna::core::os::Arguments(argc, argv);
  // Start-up, in order: the utility library's globals and its start-up
  // step, the pack library, then the entry point.
  vorna::core::InitGlobals(args.empty() ? "" : args[0]);
  vorna::core::RunStartup();
  vorna::res::pack::Init();
  vorna::cli::Entry(args);
  return 0;
}
