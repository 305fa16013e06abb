#include "cli/pack_command.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/scratch.h"
#include "support/tool_runner.h"

namespace cli {
namespace {

using vorna_test::Banner;
using vorna_test::RunTool;
using vorna_test::ScratchDir;
using vorna_test::ToolRun;

TEST(ParseSource, SplitsAtEveryColonAndNormalisesExclusions) {
  struct Case {
    const char* argument;
    std::size_t drive_length;
    std::string root;
    std::vector<std::string> exclusions;
  };
  const Case cases[] = {
      {"res", 0, "res", {}},
      {R"(res:img:doc\old)", 0, "res", {R"(\img\)", R"(\doc\old\)"}},
      {R"(res:img:\img:img\:\img\)", 0, "res", {R"(\img\)", R"(\img\)", R"(\img\)", R"(\img\)"}},
      {"res:a.txt", 0, "res", {R"(\a.txt\)"}},
      {"a::b", 0, "a", {"", R"(\b\)"}},
      {R"(res:\)", 0, "res", {R"(\)"}},
      {R"(res\:img)", 0, R"(res\)", {R"(\img\)"}},
      // Without a drive rule a drive letter is split off like any part.
      {R"(D:\res)", 0, "D", {R"(\res\)"}},
      // With one, the drive stays in the root.
      {R"(D:\res:img)", 2, R"(D:\res)", {R"(\img\)"}},
      {"D:", 2, "D:", {}},
      {"", 0, "", {}},
  };
  for (const Case& c : cases) {
    const SourceSpec parsed = ParseSource(c.argument, c.drive_length);
    EXPECT_EQ(parsed.root, c.root) << c.argument;
    EXPECT_EQ(parsed.exclusions, c.exclusions) << c.argument;
  }
}

TEST(IsExcluded, MatchesWholeLeadingDirectoriesOnly) {
  const std::vector<std::string> exclusions = {R"(\img\)", "", R"(\doc\old\)"};
  EXPECT_TRUE(IsExcluded(R"(\img\a.png)", exclusions));
  EXPECT_TRUE(IsExcluded(R"(\doc\old\x\y.txt)", exclusions));
  EXPECT_FALSE(IsExcluded(R"(\imgs\a.png)", exclusions));
  EXPECT_FALSE(IsExcluded(R"(\doc\older.txt)", exclusions));
  EXPECT_FALSE(IsExcluded(R"(img\a.png)", exclusions)) << "no leading backslash";
  EXPECT_FALSE(IsExcluded(R"(\img)", exclusions)) << "a file named like the exclusion";
  EXPECT_TRUE(IsExcluded(R"(\a)", {R"(\)"}));
}

// The tool's console shows "/" for "\" on POSIX; compare in the tool's form.
std::string ToolForm(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

// The lines the tool printed after its banner.
std::string AfterBanner(const ToolRun& run) {
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  const std::string banner = Banner();
  EXPECT_EQ(run.err.substr(0, banner.size()), banner);
  return ToolForm(run.err.substr(std::min(banner.size(), run.err.size())));
}

class PackCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* file : {"a.txt", "doc\\new\\n.txt", "doc\\old\\o.txt", "img\\a.png",
                             "imgs\\a.png", "img\\big\\b.png"}) {
      dir_.WriteFile(std::string("res\\") + file, file);
    }
  }

  std::string Pack(std::vector<std::string> args) {
    return AfterBanner(RunTool(args, dir_.native().string()));
  }

  ScratchDir dir_;
};

TEST_F(PackCommand, ListsPackedFilesInWalkOrderAndLeavesExclusionsOut) {
  const std::string printed = Pack({R"(res:img:doc\old)", "out.pak"});
  const std::string expected_listing =
      "\\a.txt\n"
      "\\doc\\new\\n.txt\n"
      "\\imgs\\a.png\n";
  ASSERT_EQ(printed.substr(0, expected_listing.size()), expected_listing);
  EXPECT_EQ(printed.substr(expected_listing.size()).substr(0, 31), "out.pak created successfully\n3 ");
}

TEST_F(PackCommand, ExclusionEdgeCases) {
  struct Case {
    const char* source;
    std::vector<std::string> listed;
  };
  const Case cases[] = {
      // An exclusion naming a file never matches the file.
      {"res:a.txt", {R"(\a.txt)", R"(\doc\new\n.txt)", R"(\doc\old\o.txt)", R"(\img\a.png)",
                     R"(\img\big\b.png)", R"(\imgs\a.png)"}},
      // A root with a trailing backslash gives names without one: nothing matches.
      {R"(res\:img)", {"a.txt", R"(doc\new\n.txt)", R"(doc\old\o.txt)", R"(img\a.png)",
                       R"(img\big\b.png)", R"(imgs\a.png)"}},
      // A lone backslash leaves out every name that begins with one.
      {R"(res:\)", {}},
      {"res::img", {R"(\a.txt)", R"(\doc\new\n.txt)", R"(\doc\old\o.txt)", R"(\imgs\a.png)"}},
      {R"(res:img\big)", {R"(\a.txt)", R"(\doc\new\n.txt)", R"(\doc\old\o.txt)", R"(\img\a.png)",
                          R"(\imgs\a.png)"}},
  };
  for (const Case& c : cases) {
    std::string expected;
    for (const std::string& line : c.listed) expected += line + "\n";
    expected += "out.pak created successfully\n" + std::to_string(c.listed.size()) +
                " file(s) packed into ";
    EXPECT_EQ(Pack({c.source, "out.pak"}).substr(0, expected.size()), expected) << c.source;
  }
}

TEST_F(PackCommand, OnlyTheExactWordQuietSilencesTheListing) {
  for (const char* third : {"Quiet", "quiet ", "QUIET", ""}) {
    EXPECT_NE(Pack({"res", "out.pak", third}).find("\\a.txt\n"), std::string::npos) << third;
  }
  const std::string quiet = Pack({"res", "out.pak", "quiet"});
  EXPECT_EQ(quiet.find("\\a.txt"), std::string::npos);
  EXPECT_EQ(quiet.substr(0, 31), "out.pak created successfully\n6 ");
}

TEST(PackCommandResult, EmptySourceGivesTheFiftyFiveBytePack) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.native("empty"));
  EXPECT_EQ(AfterBanner(RunTool({"empty", "out\\site.pak"}, dir.native().string())),
            "out\\site.pak created successfully\n0 file(s) packed into 55B\n");
  EXPECT_EQ(std::filesystem::file_size(dir.native("out/site.pak")), 55u);
}

TEST(PackCommandResult, EmptySourceArgumentIsAUsageErrorAndWritesNothing) {
  ScratchDir dir;
  const std::string printed = AfterBanner(RunTool({"", "out.pak"}, dir.native().string()));
  EXPECT_NE(printed.find("no source directory"), std::string::npos) << printed;
  EXPECT_FALSE(std::filesystem::exists(dir.native("out.pak")));
}

TEST(PackCommandResult, FailedRepackKeepsTheEarlierPack) {
  ScratchDir dir;
  dir.WriteFile("out.pak", "an earlier pack");
  const std::string printed = AfterBanner(RunTool({"missing", "out.pak"}, dir.native().string()));
  EXPECT_NE(printed.find("missing"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("created successfully"), std::string::npos);
  EXPECT_EQ(dir.ReadFile("out.pak"), "an earlier pack");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.native()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file left behind";
}

TEST(PackCommandResult, ALongDestinationNameIsWrittenAndReplaced) {
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  const std::string name = std::string(236, 'p') + ".pak";
  for (int run = 0; run < 2; ++run) {
    const std::string printed = AfterBanner(RunTool({"res", name, "quiet"}, dir.native().string()));
    EXPECT_EQ(printed.substr(0, name.size() + 22), name + " created successfully\n") << run;
    EXPECT_GT(std::filesystem::file_size(dir.native(name)), 55u);
    EXPECT_EQ(dir.Files().size(), 2u) << "a.txt and the pack, nothing else";
  }
}

TEST(PackCommandResult, DestinationThatIsADirectoryIsReportedByItsName) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.native("res"));
  std::filesystem::create_directories(dir.native("out"));
  const std::string printed = AfterBanner(RunTool({"res", "out"}, dir.native().string()));
  EXPECT_EQ(printed.substr(0, 9), "open out:") << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
}

}  // namespace
}  // namespace cli
