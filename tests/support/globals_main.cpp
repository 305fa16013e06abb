#include <gtest/gtest.h>

#include "core/platform/os.h"
#include "core/process/globals.h"

// The main of the tests of the tool's process-wide values: it creates them
// from this program's path first, as the tool's start-up does, then runs
// the tests. The working-directory step is left out: tests keep the
// directory ctest started them in.
int main(int argc, char** argv) {
  const std::vector<std::string> args = vorna::core::os::Arguments(argc, argv);
  vorna::core::InitGlobals(args.empty() ? "" : args[0]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
