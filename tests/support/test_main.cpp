#include <gtest/gtest.h>

#include "res/pack/frame.h"

// Runs the libraries' start-up steps that the code under test relies on,
// then the tests. The working-directory step is left out: tests keep the
// directory ctest started them in.
int main(int argc, char** argv) {
  res::pack::Init();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
