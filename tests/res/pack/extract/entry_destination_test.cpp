#include "res/pack/extract/entry_destination.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "support/host.h"

namespace vorna::res::pack {
namespace {

using test::kWindows;

TEST(DestinationPrefix, RemovesAtMostOneTrailingBackslash) {
  EXPECT_EQ(DestinationPrefix("out"), "out");
  EXPECT_EQ(DestinationPrefix("out\\"), "out");
  EXPECT_EQ(DestinationPrefix("out\\\\"), "out\\");
  EXPECT_EQ(DestinationPrefix("\\"), "");
}

// Refused: what lexically cleans to the bare root, "\\" and "/" alike.
// A drive's root names a directory.
TEST(NamesNoDirectory, RefusesEmptyDestinationsAndWhatCleansToTheBareRoot) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},         {"\\", true},        {"/", true},          {"\\\\", true},
      {"\\/", true},      {"/.", true},        {"/./", true},        {"\\.\\", true},
      {"/./.", true},     {"//.//", true},     {"\\.\\.", true},      {"\\..", true},
      {"/tmp/..", true},  {"out", false},      {"out\\", false},     {".", false},
      {"./", false},      {"out\\..", false},  {"\\out", false},     {"/./out", false},
      {"C:\\", false},    {"C:\\.", false},    {"D:/./", false},     {"C:", false},
      {"\\\\server\\share", false},
  };
  for (const auto& [destination, refused] : cases) {
    EXPECT_EQ(NamesNoDirectory(destination), refused) << destination;
  }
}

TEST(OutputPath, JoinsNamesWithoutALeadingSeparatorWithOne) {
  struct Case {
    const char* prefix;
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"out", "\\a.txt", "out\\a.txt"},
      {"out", "a.txt", "out\\a.txt"},
      {"out", "img\\a.png", "out\\img\\a.png"},
      {"out", "/a.txt", "out/a.txt"},
      {"out\\", "a.txt", "out\\a.txt"},       // from the destination "out\\"
      {"out\\", "\\a.txt", "out\\\\a.txt"},  // names with a separator stay as they are
      {"C:", "a.txt", "C:\\a.txt"},          // from the destination "C:\"
      {"C:", "\\a.txt", "C:\\a.txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(OutputPath(c.prefix, c.name), c.path) << c.name;
}

constexpr std::string_view kLeadsOutside = "the name leads outside the destination";
constexpr std::string_view kEmpty = "the name is empty";
constexpr std::string_view kTooLong = "the name is too long";

// Why `name` is skipped, or "" when it is unpacked.
std::string Skipped(std::string_view name) {
  const std::optional<SkipReason> reason = ReasonToSkip(name);
  return reason ? std::string(SkipReasonText(*reason)) : std::string();
}

TEST(ReasonToSkip, RefusesParentElementsColonsAndNulBytes) {
  const std::pair<std::string, std::string_view> cases[] = {
      {"\\img\\a.png", ""},           {"img\\a.png", ""},
      {"img/a.png", ""},                {"\\sub/", ""},
      {"\\a..b\\c", ""},              {"..a\\b", ""},
      {"\\..\\..\\x.txt", kLeadsOutside}, {"..", kLeadsOutside},
      {"..\\x", kLeadsOutside},         {"a\\..", kLeadsOutside},
      {"a/../b", kLeadsOutside},        {"a\\../b", kLeadsOutside},
      {"C:\\x", kLeadsOutside},         {"\\a:stream", kLeadsOutside},
      {std::string("\\a\0b", 4), kLeadsOutside},
  };
  for (const auto& [name, reason] : cases) EXPECT_EQ(Skipped(name), reason) << name;
  // Elements of dots only, or ending in one, name other files on Windows.
  for (const char* name : {"\\a..b\\...\\c", "..a\\b..", "\\.\\a"}) {
    EXPECT_EQ(Skipped(name), kWindows ? kLeadsOutside : "") << name;
  }
}

// A name of separators and "." elements only would land on the destination
// itself.
TEST(ReasonToSkip, RefusesNamesOfNoElement) {
  for (const char* name : {"", "\\", "/", "\\\\", ".", "\\.\\", "./.", "\\.\\.."}) {
    EXPECT_EQ(Skipped(name), name == std::string_view("\\.\\..") ? kLeadsOutside : kEmpty)
        << name;
  }
}

// A name of `length` bytes: elements of 200 "a" below a leading separator.
std::string NameOfLength(std::size_t length) {
  std::string name;
  while (name.size() < length) name += name.size() % 201 == 0 ? '\\' : 'a';
  return name;
}

TEST(ReasonToSkip, RefusesNamesNoPathCanHold) {
  // Windows counts UTF-16 units, POSIX bytes; ASCII has one of each per
  // character.
  const std::size_t longest = kWindows ? 32767 : 4095;
  EXPECT_EQ(Skipped(NameOfLength(longest)), "");
  EXPECT_EQ(Skipped(NameOfLength(longest + 1)), kTooLong);
  std::string deep = "\\";
  for (int level = 0; level < 30000; ++level) deep += "a\\";
  EXPECT_EQ(Skipped(deep + "f"), kTooLong);
  // No file system stores an element over 255 bytes or UTF-16 units.
  EXPECT_EQ(Skipped("\\" + std::string(255, 'e') + "\\f"), "");
  EXPECT_EQ(Skipped("\\" + std::string(256, 'e') + "\\f"), kLeadsOutside);
}

TEST(ReasonToSkip, RefusesNamesWindowsCannotHoldOnlyThere) {
  for (const char* name : {"\\CON", "\\img\\nul.txt", "\\aux\\x.txt", "\\sub/Com1.log/x",
                           "\\a.\\b", "\\dir \\b", "\\a\\lpt9", "\\what?.txt", "\\a<b",
                           "\\a>b", "\\a\"b", "\\a|b", "\\a*b", "\\tab\there", "\\x\x1f",
                           "\\CONIN$", "\\conout$\\x"}) {
    EXPECT_EQ(Skipped(name), kWindows ? kLeadsOutside : "") << name;
  }
  for (const char* name : {"\\console.txt", "\\nul2.txt\\com10.txt", "\\sub/", "\\coninx"}) {
    EXPECT_EQ(Skipped(name), "") << name;
  }
}

TEST(IsDirectoryName, TakesEitherSeparatorOrADotElementAtTheEnd) {
  for (const char* name :
       {"\\sub/", "\\sub\\", "sub/", "\\", "/", "\\sub\\.", "sub/.", "."}) {
    EXPECT_TRUE(IsDirectoryName(name)) << name;
  }
  for (const char* name :
       {"", "\\sub", "sub/a", "a\\b", "\\sub\\a.", "\\sub\\.a", "\\sub\\.."}) {
    EXPECT_FALSE(IsDirectoryName(name)) << name;
  }
}

}  // namespace
}  // namespace vorna::res::pack