#include <gtest/gtest.h>

#include "core/platform/os.h"
#include "core/process/globals.h"
#include "res/pack/format/frame.h"

// Runs the libraries' start-up steps that the code under test relies on,
// then the tests. The working-directory step is left out: tests keep the
// directory ctest started them in.
int main(int argc, char** argv) {
  const std::vector<std::string> args = vorna::core::os::Arguments(argc, argv);
  vorna::core::InitGlobals(args.empty() ? "" : args[0]);
  vorna::res::pack::Init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
