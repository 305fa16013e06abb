#include "core/fs/commit_queue.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace vorna::core {
namespace {

using test::ScratchDir;

Replacement Begin(const std::string& path, const std::string& content) {
  auto [replacement, error] = Replacement::Begin(path);
  EXPECT_FALSE(error) << error.message();
  replacement.file().Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  return std::move(replacement);
}

// "f" and the number, appended: g++ 12 at -O3 takes "f" + text for an
// overlapping copy and warns.
std::string FileName(int i) { return std::string("f").append(std::to_string(i)); }

TEST(CommitQueue, CommitsEveryFileAndKeepsTheOrderOfOnePath) {
  ScratchDir dir;
  CommitQueue commits(4, 8);
  for (int i = 0; i < 100; ++i) {
    const std::string name = FileName(i);
    EXPECT_FALSE(commits.Submit(Begin(dir.path(name), name)));
    EXPECT_FALSE(commits.Submit(Begin(dir.path("same"), std::to_string(i))));
  }
  EXPECT_FALSE(commits.Finish());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(dir.ReadFile(FileName(i)), FileName(i));
  EXPECT_EQ(dir.ReadFile("same"), "99");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.native()), {}), 101)
      << "no temporary file left behind";
}

// A file takes its name on the calling thread, so a name that cannot be
// given is reported by that Submit, before anything later is named.
TEST(CommitQueue, ReportsAFailedNameAtOnceAndRefusesMoreWork) {
  ScratchDir dir;
  CommitQueue commits(2, 4);
  EXPECT_FALSE(commits.Submit(Begin(dir.path("first"), "1")));
  Replacement doomed = Begin(dir.path("target"), "x");
  // A directory appears where the file should go: the rename must fail.
  std::filesystem::create_directories(dir.native("target/inside"));
  const Error error = commits.Submit(std::move(doomed));
  ASSERT_TRUE(error);
  EXPECT_NE(error.message().find(dir.path("target")), std::string::npos) << error.message();
  EXPECT_EQ(commits.Submit(Begin(dir.path("later"), "y")), error);
  EXPECT_EQ(commits.Finish(), error);
  EXPECT_EQ(dir.ReadFile("first"), "1");
  EXPECT_FALSE(std::filesystem::exists(dir.native("later")));
}

TEST(CommitQueue, WithoutThreadsCommitsEachFileBeforeSubmitReturns) {
  ScratchDir dir;
  CommitQueue commits(0, 4);
  EXPECT_FALSE(commits.Submit(Begin(dir.path("first"), "1")));
  EXPECT_EQ(dir.ReadFile("first"), "1");
  Replacement doomed = Begin(dir.path("target"), "x");
  std::filesystem::create_directories(dir.native("target/inside"));
  const Error error = commits.Submit(std::move(doomed));
  ASSERT_TRUE(error);
  EXPECT_NE(error.message().find(dir.path("target")), std::string::npos) << error.message();
  EXPECT_EQ(commits.Submit(Begin(dir.path("later"), "y")), error);
  EXPECT_FALSE(std::filesystem::exists(dir.native("later")));
  EXPECT_EQ(commits.Finish(), error);
}

}  // namespace
}  // namespace vorna::core