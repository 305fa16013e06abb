#include "res/pack/read/entry_name_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vorna::res::pack {
namespace {

TEST(SameEntryName, TakesEitherSeparatorAndALeadingOneForGranted) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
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
    EXPECT_EQ(SameEntryName(c.b, c.a), c.same) << c.b << " against " << c.a;
  }
}

TEST(EntryNameIndex, FindsEveryOneOfManyEntriesAndNothingElse) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("\\dir" + std::to_string(i % 37) + "\\file" + std::to_string(i));
  std::vector<zip::ZipEntry> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) entries[i].name = names[i];
  const EntryNameIndex index(entries);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.Find(names[i]), i) << names[i];
    EXPECT_EQ(index.Find(names[i].substr(1)), i) << names[i];
    EXPECT_EQ(index.Find(names[i] + "x"), std::nullopt) << names[i];
  }
  EXPECT_EQ(index.Find("\\dir1"), std::nullopt);
  EXPECT_EQ(EntryNameIndex().Find("\\dir1\\file1"), std::nullopt);
}

TEST(EntryNameIndex, TakesEitherSeparatorAtAnyPlaceOfAnyLength) {
  // Names of every length up to 20 bytes, each with a separator at every
  // place past the leading one and the byte after it, stored with "\\" and
  // looked up with "/".
  std::vector<std::string> names;
  for (std::size_t length = 3; length <= 20; ++length) {
    for (std::size_t at = 2; at < length; ++at) {
      std::string name(length, 'a');
      name.front() = '\\';
      name[at] = '\\';
      name.back() = static_cast<char>('a' + at);
      names.push_back(name);
    }
  }
  names.push_back(std::string("\\nul\0byte", 10));
  names.push_back("\\nul");
  std::vector<zip::ZipEntry> entries(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) entries[i].name = names[i];
  const EntryNameIndex index(entries);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string slashed = names[i];
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(index.Find(slashed), i) << slashed;
    EXPECT_EQ(index.Find(slashed.substr(1)), i) << slashed;
  }
  EXPECT_EQ(index.Find(std::string("\\nul\0", 5)), std::nullopt);
  EXPECT_EQ(index.Find(std::string_view()), std::nullopt);
}

TEST(EntryNameIndex, TheLastOfEqualNamesWins) {
  std::vector<zip::ZipEntry> entries(5);
  const char* const names[] = {"\\a.txt", "\\b.txt", "/a.txt", "a.txt", "\\b.txt"};
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].name = names[i];
  const EntryNameIndex index(entries);
  EXPECT_EQ(index.Find("\\a.txt"), 3u);
  EXPECT_EQ(index.Find("\\b.txt"), 4u);
}

}  // namespace
}  // namespace vorna::res::pack