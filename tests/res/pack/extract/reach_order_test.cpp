#include "res/pack/extract/reach_order.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorna::res::pack {
namespace {

std::vector<zip::ZipEntry> EntriesNamed(const std::vector<std::string>& names) {
  std::vector<zip::ZipEntry> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    entries[i].name = names[i];
    // A directory entry that claims content reaches nothing.
    if (names[i].ends_with("+data\\")) entries[i].uncompressed_size = 4;
  }
  return entries;
}

ReachOrder OrderOf(const std::vector<zip::ZipEntry>& entries) {
  return ReachOrder(entries.size(), [&entries](std::size_t index) { return entries[index]; });
}

constexpr std::size_t kNone = ReachOrder::kNone;

// Which earlier file stands in the way of the last entry's directories.
TEST(ReachOrder, FindsTheLastFileWhereAnEntryMayMakeADirectory) {
  const struct {
    std::vector<std::string> names;
    std::size_t in_the_way;
  } cases[] = {
      {{"\\a", "\\a\\b"}, 0},
      {{"\\a", "a/b"}, 0},
      {{"\\a", "\\a\\\\b"}, 0},
      {{"\\a", "\\\\a/b"}, 0},
      {{"\\a", "\\a\\b\\c\\d"}, 0},
      {{"\\a\\b", "\\a\\b\\c"}, 0},
      {{"\\a", "\\a\\"}, 0},
      {{"\\A", "\\a\\b"}, 0},
      {{"\\\xC3\x84", "\\\xC3\xA4\\b"}, 0},  // "Ä", then "ä": Windows takes them for one
      {{"\\a", "\\x", "\\a", "\\a\\b"}, 2},
      {{"\\a", "\\ab\\c"}, kNone},
      {{"\\a\\b", "\\a\\c"}, kNone},
      {{"\\a\\", "\\a\\b"}, kNone},
      {{"\\b", "\\a\\b"}, kNone},  // a file beside, not in the way
      {{"\\..\\a", "\\a\\b"}, kNone},  // skipped: leaves nothing
      {{"\\a:s", "\\a\\b"}, kNone},
  };
  for (const auto& c : cases) {
    const ReachOrder order = OrderOf(EntriesNamed(c.names));
    EXPECT_EQ(order.FileInTheWay(c.names.size() - 1), c.in_the_way) << c.names.back();
  }
}

TEST(ReachOrder, KnowsWhichEntriesReachADirectory) {
  const ReachOrder order = OrderOf(
      EntriesNamed({"\\..\\x", "", "\\d+data\\", "\\d\\", "\\f", "\\g\\h", "\\..\\y"}));
  const std::vector<bool> reaches = {false, false, false, true, true, true, false};
  for (std::size_t i = 0; i < reaches.size(); ++i) EXPECT_EQ(order.Reaches(i), reaches[i]) << i;
  EXPECT_EQ(order.first_reaching(), 3u);
  EXPECT_EQ(OrderOf(EntriesNamed({"\\..\\x", "\\d+data\\"})).first_reaching(), 2u);
}

TEST(ReachOrder, ComparesElementsInAFormThatIgnoresCase) {
  EXPECT_EQ(ReachOrder::ElementForm("Index.HTML"), "index.html");
  EXPECT_EQ(ReachOrder::ElementForm("\xC3\x84pfel"), ReachOrder::ElementForm("\xC3\xA4pfel"));
  EXPECT_NE(ReachOrder::ElementForm("\xC3\x84pfel"), ReachOrder::ElementForm("pfel"));
}

}  // namespace
}  // namespace vorna::res::pack
