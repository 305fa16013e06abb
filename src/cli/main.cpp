// vorna-pack: packs a directory tree into one pack file and back.

#include "cli/entry.h"
#include "core/globals.h"
#include "core/platform/os.h"
#include "core/startup.h"
#include "res/pack/frame.h"

int main(int argc, char** argv) {
  const cli::Arguments args = core::os::Arguments(argc, argv);
  // Start-up, in order: the utility library's globals and its start-up
  // step, the pack library, then the entry point.
  core::InitGlobals(args.empty() ? "" : args[0]);
  core::RunStartup();
  res::pack::Init();
  cli::Entry(args);
  return 0;
}
