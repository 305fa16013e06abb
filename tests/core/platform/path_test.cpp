#include "core/platform/path.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace vorna::core::path {
namespace {

// In "a\..\..\b" the first ".." cancels "a" and the second has nothing left to cancel, so it
// stays. After a root such a ".." is dropped: "\..\a" gives "\a".
TEST(PathClean, GivesTheShortestLexicalForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"res", "res"},
      {"res\\", "res"},
      {"res\\\\img", "res\\img"},
      {".\\res", "res"},
      {"res\\.\\x", "res\\x"},
      {"res\\a\\..\\b", "res\\b"},
      {"..\\res", "..\\res"},
      {"a\\..\\..\\b", "..\\b"},
      {"\\", "\\"},
      {"\\..\\a", "\\a"},
      {"\\\\\\a", "\\a"},
      {"C:\\res\\..\\x", "C:\\x"},
      {"C:", "C:."},
      {"C:\\", "C:\\"},
      {"\\\\server\\share\\a\\..", "\\\\server\\share\\"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Clean(in), out) << "path: " << in;
}

TEST(PathCleanSlashed, TreatsOnlySlashAsSeparator) {
  EXPECT_EQ(CleanSlashed("/tmp//build/./x/../"), "/tmp/build");
  EXPECT_EQ(CleanSlashed("/"), "/");
  // The backslash is an ordinary character here, so only the final slash goes.
  EXPECT_EQ(CleanSlashed("C:\\x/"), "C:\\x");
}

TEST(PathBase, TakesTheLastElement) {
  // Trailing separators don't count as an empty last element: "res\img\" gives "img".
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},          {"a.txt", "a.txt"}, {"res\\img\\a.png", "a.png"},
      {"res\\img\\", "img"}, {"\\\\", "\\"},   {"C:\\x", "x"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Base(in), out) << "path: " << in;
}

TEST(PathDirectory, TakesWhatHoldsTheLastElement) {
  // "C:a.png" is relative to the current directory of drive C, so its directory is "C:"; "C:\"
  // would name the root instead.
  const std::pair<const char*, const char*> cases[] = {
      {R"(res\img\a.png)", R"(res\img)"}, {R"(res\a.png)", "res"},   {"a.png", "."},
      {R"(\a.png)", R"(\)"},               {R"(C:\a.png)", R"(C:\)"}, {"C:a.png", "C:"},
      {R"(C:\res\a.png)", R"(C:\res)"},    {R"(\\srv\share\a)", R"(\\srv\share\)"},
      {R"(.\a.png)", "."},                  {"", "."},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Directory(in), out) << "path: " << in;
}

TEST(PathTemporarySibling, StaysInTheDirectoryWithAShortFixedName) {
  // The second value is the prefix that must survive unchanged, separators included. The
  // 255-letter name shows that the temporary name doesn't grow with the original.
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", ""},
      {"out\\a.txt", "out\\"},
      {"out\\sub/" + std::string(255, 'n'), "out\\sub/"},
      {"\\a", "\\"},
      {"C:a.txt", "C:"},
      {"C:\\", "C:\\"},
  };
  for (const auto& [path, directory] : cases) {
    const std::string temporary = TemporarySibling(path);
    EXPECT_EQ(temporary.substr(0, directory.size()), directory) << path;
    const std::string name = temporary.substr(directory.size());
    EXPECT_EQ(name.size(), kTemporaryNameLength) << path;
    EXPECT_EQ(name.substr(0, 7), ".vorna-") << path;
    // The search starts at 7, just past ".vorna-", so npos means that only lowercase hex digits
    // follow.
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 7), std::string::npos) << temporary;
  }
}

TEST(PathTemporarySibling, GivesADifferentNameEachTime) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) names.insert(TemporarySibling("out\\a.txt"));
  // The set drops duplicates, so a single repeated name would leave fewer than 1000.
  EXPECT_EQ(names.size(), 1000u);
}

TEST(PathTrimTrailingSeparators, DropsThemButKeepsARoot) {
  // Unlike Clean, this keeps an empty path empty and "C:/" with its slash. A share root keeps its
  // last separator, but a directory below it doesn't.
  const std::pair<const char*, const char*> cases[] = {
      {"res", "res"},
      {"res\\", "res"},
      {"res\\\\", "res"},
      {"res/", "res"},
      {"res/\\/", "res"},
      {"res\\img\\", "res\\img"},
      {".\\", "."},
      {"", ""},
      // A root keeps the separator that makes it one.
      {"\\", "\\"},
      {"\\\\\\", "\\"},
      {"/", "/"},
      {"C:\\", "C:\\"},
      {"C:\\\\", "C:\\"},
      {"C:/", "C:/"},
      {"C:", "C:"},
      {"C:res\\", "C:res"},
      {"\\\\server\\share\\", "\\\\server\\share\\"},
      {"\\\\server\\share\\dir\\", "\\\\server\\share\\dir"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(TrimTrailingSeparators(in), out) << "path: " << in;
}

}  // namespace
}  // namespace vorna::core::path