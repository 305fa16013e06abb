#include "core/directory_cache.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/scratch.h"

namespace core {
namespace {

using vorna_test::ScratchDir;

TEST(DirectoryCache, MakesEachParentOnceAndRemembersIt) {
  ScratchDir scratch;
  DirectoryCache directories;
  ASSERT_FALSE(directories.MakeParentOf(scratch.path("a\\b\\one.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.native("a/b")));

  // Made once, it is not looked for again: a sibling file finds it in the
  // cache even after it went away behind the cache's back.
  std::filesystem::remove_all(scratch.native("a"));
  EXPECT_FALSE(directories.MakeParentOf(scratch.path("a\\b\\two.txt")));
  EXPECT_FALSE(std::filesystem::exists(scratch.native("a")));

  // A directory below a known one, or a new one beside it, is made.
  EXPECT_FALSE(directories.MakeParentOf(scratch.path("a\\b\\c\\three.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.native("a/b/c")));
  EXPECT_FALSE(directories.MakeParentOf(scratch.path("d\\four.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(scratch.native("d")));
}

TEST(DirectoryCache, ReportsAParentThatCannotBeMadeEveryTime) {
  ScratchDir scratch;
  scratch.WriteFile("blocker", "a file where a directory should go");
  DirectoryCache directories;
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Error error = directories.MakeParentOf(scratch.path("blocker\\inner\\file.txt"));
    ASSERT_TRUE(error) << attempt;
    EXPECT_EQ(error.message().rfind("mkdir " + scratch.path("blocker"), 0), 0u) << error.message();
  }
}

}  // namespace
}  // namespace core
