// Preparing the process: the one part of the OS layer whose effect can only
// be seen through the platform's own calls, so this file reaches past the
// layer to set up each case and to look at the result.

#include "core/platform/os.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorna::core::os {
namespace {

#ifdef _WIN32
TEST(OsProcess, PrepareProcessDropsAStandardHandleThatNamesNothing) {
  const HANDLE saved = ::GetStdHandle(STD_ERROR_HANDLE);
  // A value that named an object a moment ago: the next handle opened may
  // well get it.
  const HANDLE stale = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ::CloseHandle(stale);
  ::SetStdHandle(STD_ERROR_HANDLE, stale);
  const Error error = PrepareProcess();
  const HANDLE after = ::GetStdHandle(STD_ERROR_HANDLE);
  ::SetStdHandle(STD_ERROR_HANDLE, saved);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(after, nullptr);
  EXPECT_FALSE(PrepareProcess());
  EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), saved) << "a handle that names something stays";
}
#else
TEST(OsProcess, PrepareProcessFillsAClosedDescriptorAndIgnoresBrokenPipes) {
  const int saved = ::dup(STDIN_FILENO);
  ASSERT_GE(saved, 0);
  ::close(STDIN_FILENO);
  const Error error = PrepareProcess();
  struct stat filled {};
  struct stat null_device {};
  const bool is_null_device = ::fstat(STDIN_FILENO, &filled) == 0 &&
                              ::stat("/dev/null", &null_device) == 0 &&
                              filled.st_rdev == null_device.st_rdev;
  ::dup2(saved, STDIN_FILENO);
  ::close(saved);
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(is_null_device);
  struct sigaction pipe_action {};
  ::sigaction(SIGPIPE, nullptr, &pipe_action);
  EXPECT_EQ(pipe_action.sa_handler, SIG_IGN);
}
#endif

}  // namespace
}  // namespace vorna::core::os