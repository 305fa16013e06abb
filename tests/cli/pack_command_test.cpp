#include "cli/pack_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "core/platform/os.h"
#include "support/host.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::cli {
namespace {

using test::Banner;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;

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
      // "/" separates like "\" (on POSIX the command line turns it into "\").
      {"res:img/big:/doc/", 0, "res", {R"(\img\big\)", R"(\doc\)"}},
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

// Names are compared as the file system compares them: on Windows without
// regard to letter case, elsewhere byte for byte.
TEST(IsExcluded, ComparesNamesAsTheFileSystemDoes) {
  const bool case_blind = core::os::SameFileName("A", "a");
  const std::vector<std::string> exclusions = {R"(\IMG\)", "\\\xC3\x9C" "BER\\Alt\\"};
  EXPECT_EQ(IsExcluded(R"(\img\a.png)", exclusions), case_blind);
  EXPECT_EQ(IsExcluded("\\\xC3\xBC" "ber\\ALT\\x.html", exclusions), case_blind);
  EXPECT_TRUE(IsExcluded(R"(\IMG\a.png)", exclusions));
  EXPECT_FALSE(IsExcluded(R"(\imgs\a.png)", exclusions));
  EXPECT_FALSE(IsExcluded("\\\xC3\xBC" "ber\\alt.html", exclusions));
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
      // A separator at the end of the root changes no name.
      {R"(res\:img)", {R"(\a.txt)", R"(\doc\new\n.txt)", R"(\doc\old\o.txt)", R"(\imgs\a.png)"}},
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

// On Windows an exclusion matches whatever the letter case, as the file
// system finds a folder whatever the case; "/" separates there too.
TEST_F(PackCommand, ExclusionsMatchAsTheFileSystemComparesNames) {
  const bool case_blind = core::os::SameFileName("A", "a");
  const std::string kept = "\\a.txt\n\\doc\\new\\n.txt\n";
  const std::string listed =
      case_blind ? kept + "\\imgs\\a.png\n"
                 : kept + "\\doc\\old\\o.txt\n\\img\\a.png\n\\img\\big\\b.png\n\\imgs\\a.png\n";
  EXPECT_EQ(Pack({"res:IMG:Doc/Old", "out.pak"}).substr(0, listed.size() + 8), listed + "out.pak ");
  EXPECT_EQ(Pack({"res:img/big", "out.pak"}).find("\\img\\big\\"), std::string::npos);
}

TEST_F(PackCommand, OnlyTheExactWordQuietSilencesTheListing) {
  for (const char* third : {"Quiet", "quiet ", "QUIET", ""}) {
    EXPECT_NE(Pack({"res", "out.pak", third}).find("\\a.txt\n"), std::string::npos) << third;
  }
  const std::string quiet = Pack({"res", "out.pak", "quiet"});
  EXPECT_EQ(quiet.find("\\a.txt"), std::string::npos);
  EXPECT_EQ(quiet.substr(0, 31), "out.pak created successfully\n6 ");
}

TEST_F(PackCommand, SeparatorsAtTheEndOfTheSourceChangeNothing) {
  std::string first_listing;
  std::string first_body;
  for (const char* root : {"res", "res/", "res//", "res\\"}) {
    const std::string listing = Pack({root + std::string(R"(:img:doc\old)"), "out.pak"});
    const std::string pack = dir_.ReadFile("out.pak");
    ASSERT_GT(pack.size(), 25u) << root;
    // The version, right after the magic, is the clock's; the rest must agree.
    const std::string body = pack.substr(25);
    if (first_listing.empty()) {
      first_listing = listing;
      first_body = body;
      const std::string expected = "\\a.txt\n\\doc\\new\\n.txt\n\\imgs\\a.png\nout.pak created";
      EXPECT_EQ(listing.substr(0, expected.size()), expected);
      continue;
    }
    EXPECT_EQ(listing, first_listing) << root;
    EXPECT_EQ(body, first_body) << root;
  }
}

// The pack never holds itself: not its temporary file, not the file it
// replaces, whatever the spelling of source and destination.
TEST_F(PackCommand, NeverPacksTheDestinationNorItsTemporaryFile) {
  const std::string fixture_listing =
      "\\a.txt\n\\doc\\new\\n.txt\n\\doc\\old\\o.txt\n\\img\\a.png\n\\img\\big\\b.png\n"
      "\\imgs\\a.png\n";
  std::string below_dot;  // the same files seen from the folder above
  for (std::size_t start = 0; start < fixture_listing.size();) {
    const std::size_t end = fixture_listing.find('\n', start) + 1;
    below_dot += "\\res" + fixture_listing.substr(start, end - start);
    start = end;
  }
  struct Case {
    const char* source;
    const char* destination;
    std::string listing;
  };
  const Case cases[] = {
      {"res", R"(res\out.pak)", fixture_listing},
      {"res", R"(res\img\..\deep.pak)", fixture_listing},
      {".", "here.pak", below_dot},
      {".", R"(.\res\..\dot.pak)", below_dot},
  };
  for (const Case& c : cases) {
    // The second run finds the first run's pack in the tree.
    for (int run = 1; run <= 2; ++run) {
      const std::string printed = Pack({c.source, c.destination});
      EXPECT_EQ(printed.substr(0, c.listing.size()), c.listing)
          << c.source << " into " << c.destination << ", run " << run;
      EXPECT_NE(printed.find(std::string(c.destination) + " created successfully\n6 file(s)"),
                std::string::npos)
          << printed;
    }
    const ToolRun unpacked = RunTool({c.destination, "unpacked"}, dir_.native().string());
    EXPECT_NE(unpacked.err.find("\ndone\n"), std::string::npos) << unpacked.err;
    EXPECT_EQ(dir_.Files("unpacked").size(), 6u) << c.destination;
    std::filesystem::remove_all(dir_.native("unpacked"));
    std::filesystem::remove(dir_.native(c.destination));
  }
}

TEST_F(PackCommand, OtherPacksInTheTreeArePacked) {
  Pack({"res", "elsewhere.pak", "quiet"});
  std::filesystem::copy_file(dir_.native("elsewhere.pak"), dir_.native("res/old.pak"));
  for (int run = 1; run <= 2; ++run) {
    const std::string printed = Pack({"res", R"(res\new.pak)"});
    EXPECT_NE(printed.find("\\old.pak\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("\n\\new.pak\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("7 file(s)"), std::string::npos) << printed;
  }
}

// What an excluded folder holds never matters: it is not walked. Each
// folder below makes the walk fail when it is not excluded.
TEST(PackCommandExclusions, ExcludedFoldersAreNotWalked) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    // Fills the folder; returns why that cannot be done here, or "".
    std::function<std::string(const ScratchDir&, const fs::path&)> make;
  };
  const Case cases[] = {
      {"a loop of links",
       [](const ScratchDir&, const fs::path& ex) {
         std::error_code error;
         fs::create_symlink(ex / "loop", ex / "loop", error);
         return error ? "links cannot be made here: " + error.message() : std::string();
       }},
      {"an unreadable folder",
       [](const ScratchDir& dir, const fs::path& ex) {
         dir.WriteFile(R"(src\ex\locked\secret.txt)", "secret");
         fs::permissions(ex / "locked", fs::perms::none);
         std::error_code readable;
         fs::directory_iterator probe(ex / "locked", readable);
         return readable ? std::string() : "locked folders are readable here (running as root?)";
       }},
      // Works as root too: no permission is involved.
      {"a name that cannot be represented",
       [](const ScratchDir&, const fs::path& ex) {
         std::ofstream(ex / "bad\\name") << "x";
         const bool made = fs::is_regular_file(ex / "bad\\name") && !fs::exists(ex / "bad");
         return made ? std::string() : "a backslash is a separator here";
       }},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    dir.WriteFile(R"(src\a.txt)", "a");
    dir.WriteFile(R"(src\keep\k.txt)", "k");
    dir.WriteFile(R"(src\ex\x.txt)", "x");
    if (const std::string unavailable = c.make(dir, dir.native("src/ex")); !unavailable.empty()) {
      std::cout << "note: not checked with " << c.what << ": " << unavailable << "\n";
      continue;
    }
    const std::string cwd = dir.native().string();
    EXPECT_EQ(AfterBanner(RunTool({"src", "s.pak", "quiet"}, cwd)).find("created successfully"),
              std::string::npos)
        << c.what << " is harmless even when walked";
    const std::string printed = AfterBanner(RunTool({"src:ex", "s.pak"}, cwd));
    const std::string expected = "\\a.txt\n\\keep\\k.txt\ns.pak created successfully\n2 file(s)";
    EXPECT_EQ(printed.substr(0, expected.size()), expected) << c.what;
  }
}

// An editor's lock file is a link to a name that never exists; a link to a
// folder may be gone too. Neither matters: the pack is the one the tree
// gives without them.
TEST(PackCommandLinks, DanglingLinksAreLeftOutAndChangeNothingElse) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile(R"(res\index.html)", "<html>");
  dir.WriteFile(R"(res\css\site.css)", "body {}");
  const std::string cwd = dir.native().string();
  const std::string expected = "\\css\\site.css\n\\index.html\nplain.pak created successfully\n";
  const std::string plain = AfterBanner(RunTool({"res", "plain.pak"}, cwd));
  ASSERT_EQ(plain.substr(0, expected.size()), expected);

  std::error_code error;
  fs::create_symlink("user@example.1234:1700000000", dir.native("res/.#index.html"), error);
  if (!error) fs::create_directory_symlink(dir.native("gone"), dir.native("res/css/old"), error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
  const std::string printed = AfterBanner(RunTool({"res", "linked.pak"}, cwd));
  EXPECT_EQ(printed, "\\css\\site.css\n\\index.html\nlinked.pak created successfully\n" +
                         plain.substr(expected.size()));
  // Everything after the magic and the version is the same.
  EXPECT_EQ(dir.ReadFile("linked.pak").substr(25), dir.ReadFile("plain.pak").substr(25));
}

// Any other failure to follow a link names the link, as the user sees it:
// below a linked folder too, not the folder it leads to.
TEST(PackCommandLinks, AnErrorMetThroughALinkNamesTheLink) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile(R"(res\a.txt)", "a");
  dir.WriteFile(R"(elsewhere\b.txt)", "b");
  dir.WriteFile("out.pak", "an earlier pack");
  std::error_code error;
  fs::create_directory_symlink(dir.native("elsewhere"), dir.native("res/lnk"), error);
  if (!error) fs::create_symlink(dir.native("elsewhere/loop"), dir.native("elsewhere/loop"), error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();

  const std::string printed =
      AfterBanner(RunTool({"res", "out.pak", "quiet"}, dir.native().string()));
  EXPECT_TRUE(printed.starts_with(R"(stat res\lnk\loop: )")) << printed;
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
  EXPECT_EQ(dir.ReadFile("out.pak"), "an earlier pack");
}

// A source that is not a directory is refused before anything is made.
TEST(PackCommandResult, ASourceThatIsNoDirectoryWritesNothing) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile("f.txt", "not empty");
  dir.WriteFile("e.txt", "");
  std::error_code no_links;
  fs::create_symlink(dir.native("f.txt"), dir.native("link"), no_links);
  if (!no_links) fs::create_symlink(dir.native("e.txt"), dir.native("empty-link"), no_links);

  std::vector<std::pair<std::string, std::string>> cases = {
      {"f.txt:x", "f.txt"},
      {"e.txt", "e.txt"},
      {"e.txt/", "e.txt\\"},
  };
  if (!no_links) {
    cases.push_back({"link:x", "link"});
    cases.push_back({"empty-link", "empty-link"});
  }
  for (const auto& [source, root] : cases) {
    EXPECT_EQ(AfterBanner(RunTool({source, "out\\x.pak"}, dir.native().string())),
              "pack: " + root + " is not a directory; nothing was written\n")
        << source;
    EXPECT_FALSE(fs::exists(dir.native("out"))) << source;
  }
}

// A file whose name holds a ":" is refused as one holding a "\" is: every
// unpack would skip it. The run names it before it is listed and leaves no
// pack; the colons of the source argument still separate exclusions, and an
// excluded folder is not walked.
TEST(PackCommandResult, AFileNameHoldingAColonEndsTheRunAndWritesNothing) {
  if (test::kWindows) GTEST_SKIP() << "Windows file names cannot hold a colon";
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  dir.WriteFile("res\\logs\\12:30.log", "log");
  dir.WriteFile("other\\at:noon\\b.txt", "b");
  const std::string refused = ": file name holds a colon and cannot be unpacked\n";
  const std::pair<const char*, std::string> cases[] = {
      {"res", "\\a.txt\npack res\\logs\\12:30.log" + refused},
      {"other", "pack other\\at:noon\\b.txt" + refused},
      {"res:logs", "\\a.txt\nout.pak created successfully\n1 file(s) packed into 180B\n"},
  };
  for (const auto& [source, printed] : cases) {
    EXPECT_EQ(AfterBanner(RunTool({source, "out.pak"}, dir.native().string())), printed) << source;
    EXPECT_EQ(std::filesystem::exists(dir.native("out.pak")), printed.ends_with("B\n")) << source;
    std::filesystem::remove(dir.native("out.pak"));
  }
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

// Lines of text, `count` of them, that differ with `seed`.
std::string TextLines(int count, int seed) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += "line " + std::to_string(i * seed % 9973) + " of seed " + std::to_string(seed) + "\n";
  }
  return text;
}

TEST(PackCommandResult, RepackOverAnEarlierPackEqualsAFreshPackOfTheEditedTree) {
  ScratchDir dir;
  for (int i = 0; i < 6; ++i) {
    dir.WriteFile("res\\dir" + std::to_string(i % 2) + "\\f" + std::to_string(i) + ".txt",
                  TextLines(4000 + 1000 * i, i + 1));
  }
  EXPECT_NE(AfterBanner(RunTool({"res", "out.pak"}, dir.native().string())).find("6 file(s)"),
            std::string::npos);
  // One file changed, one removed, one added.
  dir.WriteFile("res\\dir0\\f2.txt", TextLines(5000, 77));
  std::filesystem::remove(dir.native("res/dir1/f3.txt"));
  dir.WriteFile("res\\dir1\\new.txt", TextLines(3000, 78));

  const std::string printed = AfterBanner(RunTool({"res", "out.pak"}, dir.native().string()));
  const std::string fresh = AfterBanner(RunTool({"res", "fresh.pak"}, dir.native().string()));
  EXPECT_EQ(printed.substr(0, printed.find("out.pak")), fresh.substr(0, fresh.find("fresh.pak")))
      << "the listing";
  EXPECT_NE(printed.find("out.pak created successfully\n6 file(s)"), std::string::npos)
      << printed;
  // Everything after the magic and the version is the same.
  const std::string repacked = dir.ReadFile("out.pak");
  const std::string expected = dir.ReadFile("fresh.pak");
  EXPECT_EQ(repacked.substr(std::min<std::size_t>(25, repacked.size())),
            expected.substr(std::min<std::size_t>(25, expected.size())));

  const ToolRun unpacked = RunTool({"out.pak", "unpacked"}, dir.native().string());
  EXPECT_NE(unpacked.err.find("\ndone\n"), std::string::npos) << unpacked.err;
  EXPECT_EQ(dir.Files("unpacked"), dir.Files("res"));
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

// Every path below `dir`, directories and links included.
std::vector<std::string> EverythingIn(const ScratchDir& dir) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.native())) {
    paths.push_back(entry.path().lexically_relative(dir.native()).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A destination that cannot take a pack is refused before anything is read
// or made: no listing, no file, no folder, with a line of its own.
TEST(PackCommandDestination, ABadDestinationIsRefusedBeforeAnyWork) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile(R"(res\a.txt)", "a");
  fs::create_directories(dir.native("out"));
  struct Case {
    std::string destination;
    std::string message;  // after "pack: "
  };
  std::vector<Case> cases = {
      {"", "no destination file given; nothing was written"},
      {"x/", R"(x\ names a directory, not a file; nothing was written)"},
      {R"(new\x\)", R"(new\x\ names a directory, not a file; nothing was written)"},
      {R"(new\x\.)", R"(new\x\. names a directory, not a file; nothing was written)"},
      {R"(new\..)", R"(new\.. names a directory, not a file; nothing was written)"},
      {"out", "out names a directory, not a file; nothing was written"},
      {R"(res\..\out)", R"(res\..\out names a directory, not a file; nothing was written)"},
  };
  // Windows gives these names to devices in every folder.
  if (!core::os::CanHoldName("CON")) {
    for (const char* device : {"CON", "nul.pak", R"(new\Com1.pak)", "aux "}) {
      cases.push_back(
          {device, device + std::string(" cannot name a file here; nothing was written")});
    }
  }
  // A link to a device: the device is no file to replace.
  std::error_code no_link;
  if (fs::exists("/dev/null")) fs::create_symlink("/dev/null", dir.native("null.pak"), no_link);
  if (!no_link && fs::is_symlink(dir.native("null.pak"))) {
    cases.push_back({"null.pak", "null.pak is not a regular file; nothing was written"});
  }
  const std::vector<std::string> before = EverythingIn(dir);
  for (const Case& c : cases) {
    for (const char* source : {"res", "res:img"}) {
      EXPECT_EQ(AfterBanner(RunTool({source, c.destination}, dir.native().string())),
                "pack: " + c.message + "\n")
          << c.destination;
    }
    EXPECT_EQ(EverythingIn(dir), before) << c.destination;
  }
}

// A tree whose \page.html a destination is linked to.
class LinkedDestination : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile(R"(res\index.html)", "<html>");
    dir_.WriteFile(R"(res\page.html)", "the page");
  }

  // Packs res into `destination`, which must then be the pack, no link,
  // while \page.html kept its content and went into the pack with it.
  void ExpectPageKept(const std::string& destination, const std::string& listing) {
    namespace fs = std::filesystem;
    const std::string cwd = dir_.native().string();
    const std::string printed = AfterBanner(RunTool({"res", destination}, cwd));
    const std::string expected = listing + destination + " created successfully\n";
    EXPECT_EQ(printed.substr(0, expected.size()), expected);
    EXPECT_FALSE(fs::is_symlink(dir_.native(destination))) << destination;
    EXPECT_EQ(dir_.ReadFile(R"(res\page.html)"), "the page");
    const std::string unpacked = RunTool({destination, "unpacked"}, cwd).err;
    ASSERT_NE(unpacked.find("\ndone\n"), std::string::npos) << unpacked;
    EXPECT_EQ(dir_.ReadFile(R"(unpacked\page.html)"), "the page") << destination;
    fs::remove_all(dir_.native("unpacked"));
  }

  ScratchDir dir_;
};

// A symbolic link: the rename replaces the link, not the file it leads to,
// which is packed like any other.
TEST_F(LinkedDestination, TheFileASymbolicLinkLeadsToIsPacked) {
  std::error_code error;
  std::filesystem::create_symlink(dir_.native("res/page.html"), dir_.native("out.pak"), error);
  if (!error) std::filesystem::create_symlink("page.html", dir_.native("res/link.pak"), error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
  ExpectPageKept("out.pak", "\\index.html\n\\page.html\n");
  ExpectPageKept(R"(res\link.pak)", "\\index.html\n\\page.html\n");
}

// A hard link: the rename replaces that one name, and the file keeps its
// old content under its other names, which are packed like any other.
TEST_F(LinkedDestination, AHardLinkedFileIsPackedUnderItsOtherNames) {
  std::error_code error;
  std::filesystem::create_hard_link(dir_.native("res/page.html"), dir_.native("out.pak"), error);
  if (!error) {
    std::filesystem::create_hard_link(dir_.native("res/page.html"),
                                      dir_.native("res/copy.html"), error);
  }
  if (error) GTEST_SKIP() << "hard links cannot be made here: " << error.message();
  // Outside the tree: both names in the tree are packed.
  ExpectPageKept("out.pak", "\\copy.html\n\\index.html\n\\page.html\n");
  // Inside it: the name being replaced is not, however it is spelled.
  ExpectPageKept(core::os::SameFileName("COPY", "copy") ? R"(res\.\COPY.html)"
                                                         : R"(res\.\copy.html)",
                 "\\index.html\n\\page.html\n");
}

}  // namespace
}  // namespace vorna::cli