#include "res/pack/read/entry_name_index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/fs/destination_tree.h"
#include "support/host.h"

namespace vorna::res::pack {
namespace {

// Looks names up among `names` both ways an index finds them: by the scan
// of a first lookup and through the table of every later one, which must
// agree.
class Lookups {
 public:
  explicit Lookups(std::vector<std::string> names) : names_(std::move(names)) {
    static_cast<void>(table_.Find(""));  // the first lookup scans
  }

  std::optional<std::size_t> Find(std::string_view name) const {
    const EntryNameIndex scanning(names_.size(), NameAt());
    const std::optional<std::size_t> scanned = scanning.Find(name);
    const std::optional<std::size_t> tabled = table_.Find(name);
    EXPECT_EQ(scanned, tabled) << "the scan and the table disagree on " << name;
    return tabled;
  }

 private:
  EntryNameIndex::NameAt NameAt() const {
    return [this](std::size_t index) -> std::string_view { return names_[index]; };
  }

  std::vector<std::string> names_;
  EntryNameIndex table_{names_.size(), NameAt()};
};

TEST(SameEntryName, ComparesThePathsTheUnpackerJoins) {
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
      // Repeated separators and "." elements lead nowhere else.
      {"\\css\\site.css", "\\\\css\\site.css", true},
      {"\\css\\site.css", "\\css\\\\site.css", true},
      {"\\css\\site.css", "/css//site.css", true},
      {"\\css\\site.css", "\\.\\css\\.\\site.css", true},
      {"\\css\\site.css", "./css/./site.css", true},
      {"\\a", "a\\", true},
      {"\\", "\\\\", true},
      {"", ".", true},
      // ".." is an element of its own, and so is anything but "."
      {"\\b", "\\a\\..\\b", false},
      {"\\a\\b", "\\a..\\b", false},
      {"\\a\\b", "\\a\\.b", false},
      {"\\a\\b", "\\a\\ \\b", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameEntryName(c.a, c.b), c.same) << c.a << " against " << c.b;
    EXPECT_EQ(SameEntryName(c.b, c.a), c.same) << c.b << " against " << c.a;
  }
}

TEST(ComparableName, IsThePathTheUnpackerJoins) {
  // Names already in the joined form are taken as they stand, past their
  // leading separators; every other name is joined anew. Either way the
  // result is DestinationTree::Normalize's.
  const std::string_view names[] = {
      "", "\\", "/", "\\\\", ".", "\\.", "a", "\\a", "/a", "\\\\a", "a\\", "a\\.", "\\a\\b",
      "\\a/b", "\\a\\\\b", "\\a\\.\\b", "\\.\\a", "\\a\\..\\b", "\\a.\\b", "\\.a\\b", "\\a\\b.",
      "..", "\\a\\ \\b", std::string_view("\\a\0b", 4), "\\d0000\\f0000000.txt",
  };
  for (const std::string_view name : names) {
    std::string scratch;
    EXPECT_EQ(ComparableName(name, scratch), core::DestinationTree::Normalize(name)) << name;
  }
}

TEST(EntryNameIndex, NamesThatDifferOnlyBeforeJoiningLandTogether) {
  // Every spelling of one path is found as the last of them, both by the
  // first lookup's scan and by the table; one byte more or less anywhere is
  // another path. (A stored "." element would be skipped on Windows, which
  // cannot hold such a name: only the names asked for have one.)
  const Lookups index({"\\site\\css\\a.css", "site/css/a.css", "\\site//css\\\\a.css",
                       "\\site\\css\\a.cs", "\\site\\cs\\a.css", "\\sitecss\\a.css"});
  for (const char* asked : {"site/css/a.css", "\\site\\css\\a.css", "//site//./css/a.css", "site\\css\\a.css\\"}) {
    EXPECT_EQ(index.Find(asked), 2u) << asked;
  }
  EXPECT_EQ(index.Find("site/css/a.cs"), 3u);
  EXPECT_EQ(index.Find("site/cs/a.css"), 4u);
  EXPECT_EQ(index.Find("sitecss/a.css"), 5u);
  EXPECT_EQ(index.Find("site/css/a.c"), std::nullopt);
  EXPECT_EQ(index.Find("site/css"), std::nullopt);
}

TEST(EntryNameIndex, FindsEveryOneOfManyEntriesAndNothingElse) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("\\dir" + std::to_string(i % 37) + "\\file" + std::to_string(i));
  const Lookups index(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.Find(names[i]), i) << names[i];
    EXPECT_EQ(index.Find(names[i].substr(1)), i) << names[i];
    EXPECT_EQ(index.Find(names[i] + "x"), std::nullopt) << names[i];
  }
  EXPECT_EQ(index.Find("\\dir1"), std::nullopt);
  EXPECT_EQ(Lookups({}).Find("\\dir1\\file1"), std::nullopt);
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
  names.push_back("\\nub");
  const Lookups index(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string slashed = names[i];
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    EXPECT_EQ(index.Find(slashed), i) << slashed;
    EXPECT_EQ(index.Find(slashed.substr(1)), i) << slashed;
  }
  EXPECT_EQ(index.Find(std::string("\\nub\0", 5)), std::nullopt);
  EXPECT_EQ(index.Find(std::string_view()), std::nullopt);
}

TEST(EntryNameIndex, NamesTheUnpackerSkipsLandNowhere) {
  // Each pair: a name that lands, then one the unpacker skips, or that
  // lands elsewhere. What is asked for finds the first.
  const std::string long_way = std::string(40'000, '/') + "a.txt";  // longer than any path
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"\\a.txt", long_way},
      {"\\b.txt", "\\x\\..\\b.txt"},
      {"\\c.txt", std::string("\\c.txt\0", 7)},
      {"\\d.txt", "\\d.txt:stream"},
  };
  std::vector<std::string> names;
  for (const auto& [lands, skipped] : pairs) {
    names.push_back(lands);
    names.push_back(skipped);
  }
  const Lookups index(names);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(index.Find(pairs[i].first), 2 * i) << pairs[i].first;
    EXPECT_FALSE(LandsBelowTheDestination(pairs[i].second)) << "skipped name " << i;
  }
  EXPECT_EQ(index.Find(""), std::nullopt) << "no entry lands on the destination itself";
}

TEST(EntryNameIndex, TheLastOfTheNamesThatLandOnOnePathWins) {
  const char* const names[] = {
      "\\a.txt",      "\\b.txt",       "/a.txt",    "a.txt",      "\\b.txt",
      "\\img\\a.png", "\\img\\.\\a.png", "\\css\\s.css", "\\css\\\\s.css", "\\js\\x.js",
      "/js//x.js",
  };
  const Lookups index({std::begin(names), std::end(names)});
  EXPECT_EQ(index.Find("\\a.txt"), 3u);
  EXPECT_EQ(index.Find("\\b.txt"), 4u);
  // Windows cannot hold an element that ends in a dot, "." included: the
  // unpacker skips the second name there.
  for (const char* asked : {"img/a.png", "\\img\\a.png", "img\\.\\a.png", "//img/a.png"}) {
    EXPECT_EQ(index.Find(asked), test::kWindows ? 5u : 6u) << asked;
  }
  EXPECT_EQ(index.Find("css/s.css"), 8u);
  EXPECT_EQ(index.Find("js/x.js"), 10u);
}

}  // namespace
}  // namespace vorna::res::pack