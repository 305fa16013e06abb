#include "res/pack/entry_name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace res::pack {
namespace {

TEST(SameEntryName, TakesEitherSeparatorAndALeadingOneForGranted) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // One leading separator is implied, so "" equals "\", but "\\" has one more and differs from
  // both. A trailing separator is never implied.
  const Case cases[] = {
      {"\\css\\site.css", "\\css\\site.css", true},
      {"\\css\\site.css", "/css/site.css", true},
      {"\\css\\site.css", "css/site.css", true},
      {"\\css\\site.css", "css\\site.css", true},
      {"css/site.css", "\\css\\site.css", true},
      {"", "\\", true},
      {"", "", true},
      {"\\css\\site.css", "\\CSS\\site.css", false},  // case matters
      {"\\css\\site.css", "\\css\\site.cs", false},
      {"\\css\\site.css", "\\css\\site.css ", false},
      {"\\css\\site.css", "\\\\css\\site.css", false},  // only one leading separator is implied
      {"\\css\\site.css", "\\css\\\\site.css", false},
      {"\\a", "a\\", false},
      {"\\", "\\\\", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameEntryName(c.a, c.b), c.same) << c.a << " against " << c.b;
    // The relation must hold both ways round, whichever side lacks the leading separator.
    EXPECT_EQ(SameEntryName(c.b, c.a), c.same) << c.b << " against " << c.a;
  }
}

TEST(EntryNameIndex, FindsEveryOneOfManyEntriesAndNothingElse) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("\\dir" + std::to_string(i % 37) + "\\file" + std::to_string(i));
  std::vector<PackEntry> entries;
  for (const std::string& name : names) entries.push_back({name, 0, {}});
  const EntryNameIndex index(entries);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.Find(names[i]), i) << names[i];
    EXPECT_EQ(index.Find(names[i].substr(1)), i) << names[i];
    EXPECT_EQ(index.Find(names[i] + "x"), std::nullopt) << names[i];
  }
  EXPECT_EQ(index.Find("\\dir1"), std::nullopt);
  EXPECT_EQ(EntryNameIndex().Find("\\dir1\\file1"), std::nullopt);
}

TEST(EntryNameIndex, TheLastOfEqualNamesWins) {
  const std::vector<PackEntry> entries = {
      {"\\a.txt", 1, {}}, {"\\b.txt", 2, {}}, {"/a.txt", 3, {}}, {"a.txt", 4, {}}, {"\\b.txt", 5, {}},
  };
  const EntryNameIndex index(entries);
  EXPECT_EQ(index.Find("\\a.txt"), 3u);
  EXPECT_EQ(index.Find("\\b.txt"), 4u);
}

}  // namespace
}  // namespace res::pack
