#include "core/fs/destination_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/fs/replacement.h"
#include "support/scratch.h"

namespace vorna::core {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Writes `content` as the file `name` in the directory `place` leads to.
void WriteIn(const DestinationTree::Place& place, const std::string& name,
             const std::string& content) {
  ASSERT_TRUE(place.directory);
  auto [replacement, error] = Replacement::BeginIn(place.directory, name, name);
  ASSERT_FALSE(error) << error.message();
  ASSERT_FALSE(replacement.file()
                   .Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()})
                   .error);
  ASSERT_FALSE(replacement.Commit());
}

bool MakeDirectoryLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

TEST(DestinationTree, MakesTheRootAndEveryDirectoryBelowItOnFirstUse) {
  ScratchDir scratch;
  DestinationTree tree(scratch.path("out\\dest"));
  EXPECT_FALSE(fs::exists(scratch.native("out"))) << "nothing is made before it is asked for";

  // "\" and "/" both separate; empty and "." elements name nothing.
  auto [place, error] = tree.Reach("\\img/./icons\\\\");
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(place.through_link);
  WriteIn(place, "a.png", "a");
  EXPECT_EQ(scratch.ReadFile("out/dest/img/icons/a.png"), "a");

  auto [root, root_error] = tree.Reach("\\.\\");
  ASSERT_FALSE(root_error) << root_error.message();
  WriteIn(root, "top.txt", "top");
  EXPECT_EQ(scratch.ReadFile("out/dest/top.txt"), "top");
}

TEST(DestinationTree, AFileInTheWayIsAnErrorThatNamesTheDirectory) {
  ScratchDir scratch;
  scratch.WriteFile("out\\blocker", "a file where a directory should go");
  DestinationTree tree(scratch.path("out"));
  const Error error = tree.Reach("blocker\\inner").error;
  EXPECT_EQ(error.message().rfind("mkdir " + scratch.path("out\\blocker") + ": ", 0), 0u)
      << error.message();
  EXPECT_FALSE(fs::exists(scratch.native("out/blocker/inner")));
}

// The destination itself may be a link, chosen by the user; a link below it
// is never followed, at the first level or deeper, and nothing is made
// through it.
TEST(DestinationTree, StopsAtALinkBelowTheRootButFollowsOneToIt) {
  ScratchDir scratch;
  fs::create_directories(scratch.native("real/sub"));
  fs::create_directories(scratch.native("outside"));
  if (!MakeDirectoryLink(scratch.native("real"), scratch.native("dest")) ||
      !MakeDirectoryLink(scratch.native("outside"), scratch.native("real/evil")) ||
      !MakeDirectoryLink(scratch.native("outside"), scratch.native("real/sub/evil"))) {
    GTEST_SKIP() << "cannot create symbolic links here";
  }
  DestinationTree tree(scratch.path("dest"));
  for (const char* through : {"evil", "evil\\x\\y", "sub\\evil", "sub/evil/x"}) {
    auto [place, error] = tree.Reach(through);
    ASSERT_FALSE(error) << through << ": " << error.message();
    EXPECT_TRUE(place.through_link) << through;
    EXPECT_FALSE(place.directory) << through;
  }
  EXPECT_TRUE(fs::is_empty(scratch.native("outside")));

  auto [inside, error] = tree.Reach("sub\\new");
  ASSERT_FALSE(error) << error.message();
  EXPECT_FALSE(inside.through_link);
  WriteIn(inside, "a.txt", "a");
  EXPECT_EQ(scratch.ReadFile("real/sub/new/a.txt"), "a");
}

// A link put in place of a directory between two uses redirects nothing:
// the directories kept open on the way to the one reached last are those
// that were there, wherever they went, and a new way through the link
// stops there.
TEST(DestinationTree, ALinkSwappedInMeanwhileRedirectsNothing) {
  ScratchDir scratch;
  fs::create_directories(scratch.native("outside"));
  DestinationTree tree(scratch.path("dest"));
  auto [first, error] = tree.Reach("sub\\one");
  ASSERT_FALSE(error) << error.message();

  fs::rename(scratch.native("dest/sub"), scratch.native("dest/moved"));
  if (!MakeDirectoryLink(scratch.native("outside"), scratch.native("dest/sub"))) {
    GTEST_SKIP() << "cannot create symbolic links here";
  }
  auto [again, again_error] = tree.Reach("sub/one");
  ASSERT_FALSE(again_error) << again_error.message();
  WriteIn(again, "a.txt", "a");
  EXPECT_EQ(scratch.ReadFile("dest/moved/one/a.txt"), "a");

  // A sibling is reached from the directories the two paths share, kept
  // open: the link is not looked at, so nothing goes through it either.
  auto [other, other_error] = tree.Reach("sub\\two");
  ASSERT_FALSE(other_error) << other_error.message();
  ASSERT_FALSE(other.through_link);
  WriteIn(other, "b.txt", "b");
  EXPECT_EQ(scratch.ReadFile("dest/moved/two/b.txt"), "b");

  ASSERT_FALSE(tree.Reach("elsewhere").error);
  auto [anew, anew_error] = tree.Reach("sub\\three");
  ASSERT_FALSE(anew_error) << anew_error.message();
  EXPECT_TRUE(anew.through_link);
  EXPECT_TRUE(fs::is_empty(scratch.native("outside")));
}

// Only the root and the deepest directories on the way to the one reached
// last stay open, so a deep path costs no more handles than a shallow one.
TEST(DestinationTree, ADeepPathKeepsFewDirectoriesOpen) {
#ifdef _WIN32
  // Windows has no descriptor table to count; under wine /proc lists wine's
  // own descriptors, which come and go by themselves.
  GTEST_SKIP() << "no descriptor table to count here";
#endif
  const fs::path descriptors = "/proc/self/fd";
  std::error_code no_listing;
  const auto open_count = [&] {
    return std::distance(fs::directory_iterator(descriptors, no_listing), {});
  };
  const auto before = open_count();
  if (no_listing) GTEST_SKIP() << "the open descriptors cannot be listed here";

  ScratchDir scratch;
  std::string deep;
  for (int level = 0; level < 1000; ++level) deep += "d\\";
  DestinationTree tree(scratch.path("out"));
  auto [place, error] = tree.Reach(deep);
  ASSERT_FALSE(error) << error.message();
  EXPECT_LE(open_count(), before + 1 + static_cast<long>(DestinationTree::kOpenDirectories));
  WriteIn(place, "f", "deep");
  std::string native = "out/";
  for (int level = 0; level < 1000; ++level) native += "d/";
  EXPECT_EQ(scratch.ReadFile(native + "f"), "deep");

  // A way that turns off above the directories kept open starts again at
  // the root.
  auto [near, near_error] = tree.Reach("d\\e");
  ASSERT_FALSE(near_error) << near_error.message();
  WriteIn(near, "f", "near");
  EXPECT_EQ(scratch.ReadFile("out/d/e/f"), "near");
}


TEST(DestinationTree, TellsWhatItMadeAndRemovesOnlyWhatIsEmpty) {
  ScratchDir scratch;
  scratch.WriteFile("out\\old\\keep.txt", "there before");
  DestinationTree tree(scratch.path("out"));
  ASSERT_FALSE(tree.Reach("old/a\\b").error);
  EXPECT_EQ(tree.TakeMade(), (std::vector<std::string>{"old\\a", "old\\a\\b"}));
  auto [sibling, error] = tree.Reach("\\old\\.\\a\\c\\");
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(tree.TakeMade(), std::vector<std::string>{"old\\a\\c"}) << "only what was missing";
  WriteIn(sibling, "f.txt", "f");
  EXPECT_TRUE(tree.TakeMade().empty());
  EXPECT_EQ(DestinationTree::Normalize("\\old\\.\\a//c\\"), "old\\a\\c");

  // Deepest first, as a caller undoing its work goes.
  for (const char* made : {"old\\a\\b", "old\\a\\c", "old\\a", "old", "missing\\x"}) {
    tree.RemoveIfEmpty(made);
  }
  EXPECT_FALSE(fs::exists(scratch.native("out/old/a/b")));
  EXPECT_EQ(scratch.ReadFile("out/old/a/c/f.txt"), "f") << "a directory that holds a file stays";
  EXPECT_EQ(scratch.ReadFile("out/old/keep.txt"), "there before");
  EXPECT_FALSE(fs::exists(scratch.native("out/missing"))) << "removing makes nothing";

  // The tree goes on after removing what it reached last.
  auto [again, again_error] = tree.Reach("old/a/b");
  ASSERT_FALSE(again_error) << again_error.message();
  WriteIn(again, "g.txt", "g");
  EXPECT_EQ(scratch.ReadFile("out/old/a/b/g.txt"), "g");
}

TEST(DestinationTree, RemovesNothingThroughOrAtALink) {
  ScratchDir scratch;
  fs::create_directories(scratch.native("elsewhere/empty"));
  fs::create_directories(scratch.native("out"));
  if (!MakeDirectoryLink(scratch.native("elsewhere"), scratch.native("out/link"))) {
    GTEST_SKIP() << "cannot create symbolic links here";
  }
  DestinationTree tree(scratch.path("out"));
  tree.RemoveIfEmpty("link\\empty");
  tree.RemoveIfEmpty("link");
  EXPECT_TRUE(fs::is_directory(scratch.native("elsewhere/empty")));
  EXPECT_TRUE(fs::is_symlink(scratch.native("out/link")));
}

TEST(DestinationTree, ABranchSharesTheRootAndMakesItsOwnDirectories) {
  ScratchDir scratch;
  DestinationTree tree(scratch.path("out"));
  DestinationTree branch = tree.Branch();
  ASSERT_FALSE(branch.Reach("a").error);
  ASSERT_FALSE(tree.Reach("a\\b").error);
  EXPECT_EQ(branch.TakeMade(), std::vector<std::string>{"a"});
  EXPECT_EQ(tree.TakeMade(), std::vector<std::string>{"a\\b"});
  EXPECT_TRUE(fs::is_directory(scratch.native("out/a/b")));
}

}  // namespace
}  // namespace vorna::core