// vorna-pack: packs a directory tree into one pack file and back.

#include "cli/console.h"
#include "cli/entry.h"
#include "core/platform/os.h"
#include "core/process/globals.h"
#include "core/process/startup.h"
#include "res/pack/frame.h"

int main(int argc, char** argv) {
  // Before anything is opened: a process that cannot keep its files apart
  // from the console does nothing at all.
  if (const core::Error error = core::os::PrepareProcess()) {
    cli::PrintLine(error.message());
    return 1;
  }
  const cli::Arguments args = core::os::Arguments(argc, argv);
  // Start-up, in order: the utility library's globals and its start-up
  // step, the pack library, then the entry point.
  core::InitGlobals(args.empty() ? "" : args[0]);
  core::RunStartup();
  res::pack::Init();
  cli::Entry(args);
  return 0;
}
