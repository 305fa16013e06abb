#include "cli/unpack_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "core/platform/os.h"
#include "res/zip/zip_writer.h"
#include "support/host.h"
#include "support/memory_streams.h"
#include "support/pack_file.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::cli {
namespace {

namespace fs = std::filesystem;
using test::Banner;
using test::MemoryWriter;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;
using test::WritePackFile;

using test::kWindows;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The ZIP body of a pack holding `entries` (name, content) in this order.
std::vector<std::uint8_t> BodyOf(const Entries& entries) {
  MemoryWriter body;
  res::zip::ZipWriter zip(body);
  for (const auto& [name, content] : entries) {
    // An error converts to true when it is set, so EXPECT_FALSE means that the call succeeded.
    EXPECT_FALSE(zip.AddEntry({name, {1700000000, 0}, 0}).error);
    EXPECT_FALSE(
        zip.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  }
  // Finish has to come before the bytes are taken, because it writes the central directory that
  // closes the ZIP.
  EXPECT_FALSE(zip.Finish());
  // The bytes are a member of a local object, which a plain return would copy, hence the explicit
  // move.
  return std::move(body.bytes);
}

// Writes a pack holding `entries` (name, content) in this order.
void WritePack(const fs::path& file, const Entries& entries) {
  WritePackFile(file, BodyOf(entries));
}

// Flips a bit of the CRC-32 in the second entry's data descriptor.
void DamageSecondEntry(const ScratchDir& dir, std::string_view file) {
  std::string pack = dir.ReadFile(file);
  const std::string descriptor("PK\x07\x08", 4);
  // Searching from one past the first match gives the second descriptor. This relies on the
  // entries' contents not holding the signature themselves. With no match at all, npos + 1 wraps
  // to 0, the search fails again and the assertion below reports it.
  const std::size_t second = pack.find(descriptor, pack.find(descriptor) + 1);
  ASSERT_NE(second, std::string::npos);
  // The CRC-32 follows the 4-byte signature, so offset 4 is its first byte. The entry's data stays
  // intact and only the comparison with the stored sum can fail.
  pack[second + 4] = static_cast<char>(pack[second + 4] ^ 0x01);
  dir.WriteFile(file, pack);
}

// What the tool printed after its banner, in the tool's path form.
std::string AfterBanner(const ToolRun& run) {
  // Zero is expected of refused and failed runs too, so tests tell success from failure by the
  // text, such as a missing "done". These are EXPECT checks because ASSERT cannot be used in a
  // function that returns a value.
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  const std::string banner = Banner();
  EXPECT_EQ(run.err.substr(0, banner.size()), banner);
  // The smaller of the two sizes keeps substr from throwing when the tool printed less than a
  // banner.
  std::string rest = run.err.substr(std::min(banner.size(), run.err.size()));
  // Lets one expected text serve every platform. A '/' that comes from an entry's name is turned
  // as well, so expected texts show only backslashes.
  std::replace(rest.begin(), rest.end(), '/', '\\');
  return rest;
}

class UnpackCommand : public ::testing::Test {
 protected:
  std::string Run(const std::vector<std::string>& args) {
    return AfterBanner(RunTool(args, dir_.native().string()));
  }
  ScratchDir dir_;
};

TEST_F(UnpackCommand, RestoresWhatThePackCommandPacked) {
  // The explicit length of 10 keeps the two zero bytes at the end of the PNG content. The split
  // literal in "über.svg" stops the hex escape from taking in the letters "be".
  const std::map<std::string, std::string> files = {
      {"index.html", "<html>"},
      {"img/logo.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
      {"img/icons/\xC3\xBC" "ber.svg", "<svg/>"},
      {"empty.txt", ""},
      {"big.bin", std::string(3 << 20, 'x')}};
  for (const auto& [name, content] : files) dir_.WriteFile("res/" + name, content);
  ASSERT_NE(Run({"res", "site.pak", "quiet"}).find("created successfully"), std::string::npos);

  EXPECT_EQ(Run({"site.pak", "out"}),
            "out\\big.bin\nout\\empty.txt\nout\\img\\icons\\\xC3\xBC" "ber.svg\n"
            "out\\img\\logo.png\nout\\index.html\ndone\n");
  EXPECT_EQ(dir_.Files("out"), files);

  // A trailing separator on the destination changes nothing in the tree, and "quiet" drops the
  // names but keeps the closing "done".
  EXPECT_EQ(Run({"site.pak", "again\\", "quiet"}), "done\n");
  EXPECT_EQ(dir_.Files("again"), files);
}

TEST_F(UnpackCommand, RefusesADestinationThatNamesNoDirectory) {
  // Should the refusal fail, the entry would land at the root: a name of its
  // own shows it there, and it is removed again.
  const std::string name = "vorna-pack-destination-check.txt";
  WritePack(dir_.native("p.pak"), {{"\\" + name, "x"}});
  const fs::path at_root = fs::path(dir_.native()).root_path() / name;
  for (const char* destination : {"", "/", "\\", "\\\\", "/.", "/./", "\\.\\", "/./.", "//.//"}) {
    EXPECT_EQ(Run({"p.pak", destination}),
              "unpack: no destination directory given; nothing was written\n")
        << destination;
    EXPECT_EQ(dir_.Files().size(), 1u) << destination;
    std::error_code error;
    EXPECT_FALSE(fs::remove(at_root, error)) << destination;
  }
}

TEST_F(UnpackCommand, EveryNameLandsInsideTheDestination) {
  // Names with and without a leading backslash are mixed, and both kinds must count as relative to
  // the destination.
  WritePack(dir_.native("p.pak"),
            {{"\\a.txt", "a"}, {"b.txt", "b"}, {"img\\c.png", "c"}, {"\\img\\d.png", "d"}});
  const std::map<std::string, std::string> tree = {
      {"a.txt", "a"}, {"b.txt", "b"}, {"img/c.png", "c"}, {"img/d.png", "d"}};
  for (const char* destination : {"out", "out\\"}) {
    EXPECT_EQ(Run({"p.pak", destination}),
              "out\\a.txt\nout\\b.txt\nout\\img\\c.png\nout\\img\\d.png\ndone\n")
        << destination;
    EXPECT_EQ(dir_.Files("out"), tree) << destination;
    // Clears the tree so that the second form of the destination cannot pass on files left by the
    // first.
    fs::remove_all(dir_.native("out"));
  }
  EXPECT_EQ(dir_.Files().size(), 1u) << "nothing beside out";
}

TEST_F(UnpackCommand, APackMadeFromASourceWithATrailingSeparatorUnpacksInside) {
  dir_.WriteFile("res/a.txt", "a");
  dir_.WriteFile("res/img/logo.png", "png");
  // The outcome of packing is not checked here; the listing on the next line would show a pack
  // that went wrong.
  Run({"res\\", "site.pak", "quiet"});
  EXPECT_EQ(Run({"site.pak", "out"}), "out\\a.txt\nout\\img\\logo.png\ndone\n");
  EXPECT_EQ(dir_.Files("out"),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"img/logo.png", "png"}}));
}

TEST_F(UnpackCommand, NamesOfTheLongestLegalLengthUnpack) {
  // Common file systems allow 255 units for one path element. A temporary name made by lengthening
  // such a name could not be created, so this also covers how files are put in place.
  const std::string top(255, 't');
  const std::string inner(255, 'i');
  WritePack(dir_.native("p.pak"), {{"\\" + top, "top"}, {"\\sub\\" + inner, "inner"}});
  // The second run replaces what the first wrote.
  for (int run = 0; run < 2; ++run) {
    EXPECT_EQ(Run({"p.pak", "out", "quiet"}), "done\n") << run;
    EXPECT_EQ(dir_.Files("out"),
              (std::map<std::string, std::string>{{top, "top"}, {"sub/" + inner, "inner"}}));
  }
}

TEST_F(UnpackCommand, OverwritesExistingFilesAndLeavesOthersAlone) {
  // Two entries share a name: both are listed, and the later one decides the content.
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "first"}, {"\\a.txt", "second"}});
  // The earlier content is longer than "second", so bytes left over from an overwrite without
  // truncation would show.
  dir_.WriteFile("out/a.txt", "a much longer earlier content");
  dir_.WriteFile("out/keep.txt", "keep");
  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nout\\a.txt\ndone\n");
  EXPECT_EQ(dir_.ReadFile("out/a.txt"), "second");
  EXPECT_EQ(dir_.ReadFile("out/keep.txt"), "keep");
}

TEST_F(UnpackCommand, RefusesUnsafeNamesAndGoesOn) {
  // The bad names climb out with backslashes, with a drive prefix and with mixed separators. From
  // out\dest, the first would reach the scratch directory and the last would reach out, and both
  // places are covered by the file count at the end.
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"},
                                   {"\\..\\..\\x.txt", "evil"},
                                   {"\\c:x.txt", "evil"},
                                   {"\\sub/../../y.txt", "evil"},
                                   {"\\b.txt", "b"}});
  const std::string printed = Run({"p.pak", "out\\dest"});
  // Six lines: a.txt, three skipped entries, b.txt and "done".
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6) << printed;
  EXPECT_NE(printed.find("..\\..\\x.txt"), std::string::npos) << printed;
  // The first 23 characters are the 15 of the a.txt line and the 8 of "skipped ", which shows that
  // the refusals begin right after it.
  EXPECT_EQ(printed.substr(0, 23), "out\\dest\\a.txt\nskipped ");
  EXPECT_EQ(printed.substr(printed.size() - 20), "out\\dest\\b.txt\ndone\n");
  EXPECT_EQ(dir_.Files().size(), 3u) << "only p.pak, a.txt and b.txt";
}

TEST_F(UnpackCommand, AnEntryThatCannotBeWrittenEndsTheRunWithoutDone) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\blocker\\b.txt", "b"}, {"\\c.txt", "c"}});
  // A regular file stands where the second entry needs a directory. Unlike a refused name, which
  // is skipped, this failure ends the run, so c.txt is never reached while a.txt stays.
  dir_.WriteFile("out/blocker", "a file where a directory should be");
  const std::string printed = Run({"p.pak", "out"});
  EXPECT_EQ(printed.substr(0, 10), "out\\a.txt\n");
  EXPECT_NE(printed.find("out\\blocker"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("done"), std::string::npos) << printed;
  EXPECT_EQ(dir_.ReadFile("out/a.txt"), "a");
  EXPECT_FALSE(fs::exists(dir_.native("out/c.txt")));
}

TEST_F(UnpackCommand, ADamagedEntryLeavesNoFileAndEndsTheRun) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\b.txt", "b"}, {"\\c.txt", "c"}});
  DamageSecondEntry(dir_, "p.pak");

  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nzip: checksum error\n");
  EXPECT_EQ(dir_.ReadFile("out/a.txt"), "a");
  // Counts whatever lies directly in out, under any name, so a leftover temporary file would raise
  // the number above 1.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.native("out")), {}), 1)
      << "neither b.txt nor a temporary file";
}

TEST_F(UnpackCommand, DirectoryEntriesBecomeDirectories) {
  // No entry names "back" on its own, so its parent has to be made along with "inner". The names
  // cover both separators at the end.
  WritePack(dir_.native("p.pak"), {{"\\sub/", ""}, {"\\sub/inner/", ""}, {"\\back\\inner\\", ""}});
  EXPECT_EQ(Run({"p.pak", "out", "quiet"}), "done\n");
  EXPECT_TRUE(fs::is_directory(dir_.native("out/sub/inner")));
  EXPECT_TRUE(fs::is_directory(dir_.native("out/back/inner")));
}

TEST_F(UnpackCommand, ADirectoryEntryThatClaimsContentEndsTheRun) {
  // A name ending in '/' that holds data makes the whole file invalid and ends the run. One ending
  // in a backslash is only skipped, as the hostile names below show.
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\sub/", "x"}, {"\\b.txt", "b"}});
  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nzip: not a valid zip file\n");
  EXPECT_EQ(dir_.Files("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  // Checked separately, because Files reports files with their contents and would not show an
  // empty directory.
  EXPECT_FALSE(fs::exists(dir_.native("out/sub")));
}

TEST_F(UnpackCommand, ARefusedEntryIsCheckedFirstAndItsDamageEndsTheRun) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\..\\x.txt", "evil"}, {"\\b.txt", "b"}});
  // Although the entry is never written, its data is still checked, and the checksum error comes
  // in place of the "skipped" line.
  DamageSecondEntry(dir_, "p.pak");  // the refused entry

  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nzip: checksum error\n");
  EXPECT_EQ(dir_.Files("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}

// Packs made on Linux hold names Windows cannot: skipped up front there, so
// that nothing is written and listed before the name fails.
TEST_F(UnpackCommand, NamesWindowsCannotHoldAreRefusedThereAndWrittenElsewhere) {
  struct Case {
    const char* name;
    bool device;  // refused on Windows
  };
  // The refused names are device names in any case, with an extension or as a directory, then
  // endings in a dot or space, then forbidden characters. Those marked false are near misses, such
  // as com10 beside Com1 and coninx without its '$'.
  const Case cases[] = {
      {"\\CON", true},          {"\\nul.txt", true},       {"\\Com1.log", true},
      {"\\aux\\x.txt", true},   {"\\LPT9", true},          {"\\prn.tar.gz", true},
      {"\\ends-in-dot.", true}, {"\\ends-in-space ", true}, {"\\CONIN$", true},
      {"\\conout$.log", true},  {"\\what?.txt", true},     {"\\a<b>", true},
      {"\\quote\"d", true},     {"\\pipe|d", true},        {"\\star*", true},
      {"\\tab\tin", true},      {"\\bell\x07", true},      {"\\sub\\a?\\x.txt", true},
      {"\\console.txt", false}, {"\\nul2.txt", false},     {"\\com10.txt", false},
      {"\\a.b", false},         {"\\coninx", false},
  };
  std::vector<std::pair<std::string, std::string>> entries;
  std::string expected;
  std::map<std::string, std::string> written;
  for (const Case& c : cases) {
    // The name doubles as the content, so a file that ended up under another entry's name would be
    // noticed.
    entries.emplace_back(c.name, c.name);
    if (kWindows && c.device) {
      expected += "skipped " + std::string(c.name) + ": the name leads outside the destination\n";
    } else {
      expected += "out" + std::string(c.name) + "\n";
      // Drops the leading backslash and turns the others, since Files reports paths relative to
      // the directory and with '/'.
      std::string file = c.name + 1;
      std::replace(file.begin(), file.end(), '\\', '/');
      written[file] = c.name;
    }
  }
  WritePack(dir_.native("p.pak"), entries);
  EXPECT_EQ(Run({"p.pak", "out"}), expected + "done\n");
  EXPECT_EQ(dir_.Files("out"), written);
}

// Returns false instead of throwing where links cannot be made. The second call resets the error,
// so only the link's own result counts. The target need not exist yet, which the cases below rely
// on.
bool MakeDirectoryLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  fs::create_directory_symlink(target, link, error);
  return !error;
}

// A hostile pack, unpacked into "out" beside an "outside" directory that
// must stay empty.
struct HostileCase {
  const char* what;
  Entries entries;
  std::string printed;                        // after the banner
  std::map<std::string, std::string> files;  // below out
};

void ExpectUnpack(const ScratchDir& dir, const HostileCase& c) {
  // Made before the run, so a link prepared to lead there has a real directory behind it and a
  // write through it would succeed and be seen.
  fs::create_directories(dir.native("outside"));
  WritePack(dir.native("p.pak"), c.entries);
  EXPECT_EQ(AfterBanner(RunTool({"p.pak", "out"}, dir.native().string())), c.printed) << c.what;
  EXPECT_EQ(dir.Files("out"), c.files) << c.what;
  EXPECT_TRUE(fs::is_empty(dir.native("outside"))) << c.what;
}

TEST(UnpackHostileNames, AreSkippedOrMadeSafeAndTheRestIsWritten) {
  // The name is 1 + 30000 * 2 + 1 = 60002 characters long. That still fits ZIP's 16-bit name
  // length but exceeds the path limits of Linux and Windows, so the entry can be stored but not
  // written.
  std::string deep = "\\";
  for (int level = 0; level < 30000; ++level) deep += "a\\";
  deep += "f";
  const HostileCase cases[] = {
      {"names with / and directory entries ending in either separator",
       {{"img/a.png", "a"}, {"\\img/b\\c.png", "c"}, {"\\dir\\", ""}, {"\\dir2/", ""}},
       "out\\img\\a.png\nout\\img\\b\\c.png\nout\\dir\\\nout\\dir2\\\ndone\n",
       {{"img/a.png", "a"}, {"img/b/c.png", "c"}}},
      {"a directory entry ending in \\ that holds data",
       {{"\\data\\", "data"}, {"\\a.txt", "a"}},
       "skipped \\data\\: the directory entry holds data\nout\\a.txt\ndone\n",
       {{"a.txt", "a"}}},
      // Windows holds no element that ends in a dot, "." included.
      {"a last element \".\" that names a directory holding data",
       {{"\\d\\.", "data"}, {"\\a.txt", "a"}},
       std::string("skipped \\d\\.: ") +
           (core::os::CanHoldName(".") ? "the directory entry holds data"
                                       : "the name leads outside the destination") +
           "\nout\\a.txt\ndone\n",
       {{"a.txt", "a"}}},
      {"names of no element",
       {{"", "empty"}, {"\\", ""}, {"\\.\\", ""}, {"\\a.txt", "a"}},
       "skipped : the name is empty\nskipped \\: the name is empty\n"
       "skipped \\.\\: the name is empty\nout\\a.txt\ndone\n",
       {{"a.txt", "a"}}},
      {"a name thirty thousand directories deep",
       {{"\\a.txt", "a"}, {deep, "deep"}, {"\\b.txt", "b"}},
       "out\\a.txt\nskipped " + deep + ": the name is too long\nout\\b.txt\ndone\n",
       {{"a.txt", "a"}, {"b.txt", "b"}}},
  };
  for (const HostileCase& c : cases) {
    // A fresh directory for each case keeps one case's files out of the next one's comparison.
    ScratchDir dir;
    ExpectUnpack(dir, c);
  }
}

// Links below the destination are never followed, at any level and
// whatever they lead to; the destination itself may be one.
TEST(UnpackHostileNames, NothingIsWrittenThroughALinkBelowTheDestination) {
  // Tries a link first, since some systems, such as Windows without the privilege, refuse to make
  // them.
  ScratchDir probe;
  if (!MakeDirectoryLink(probe.native(), probe.native("link"))) {
    GTEST_SKIP() << "cannot create symbolic links here";
  }
  struct LinkCase {
    HostileCase expected;
    // Sets up the links below or at out before the pack is written and unpacked.
    std::function<void(const ScratchDir&)> prepare;
  };
  const LinkCase cases[] = {
      {{"a link to a directory at the first level",
        {{"\\a.txt", "a"}, {"\\evil\\x.txt", "x"}, {"\\evil\\", ""}, {"\\b.txt", "b"}},
        "out\\a.txt\nskipped \\evil\\x.txt: the path passes through a link\n"
        "skipped \\evil\\: the path passes through a link\nout\\b.txt\ndone\n",
        {{"a.txt", "a"}, {"b.txt", "b"}}},
       [](const ScratchDir& dir) {
         // Making the link also creates out as a real directory, so only "evil" is a link here.
         MakeDirectoryLink(dir.native("outside"), dir.native("out/evil"));
       }},
      {{"a link to a directory deeper down, and one that leads nowhere",
        {{"\\sub\\evil\\deeper\\x.txt", "x"}, {"\\gone\\y.txt", "y"}, {"\\sub\\ok.txt", "ok"}},
        "skipped \\sub\\evil\\deeper\\x.txt: the path passes through a link\n"
        "skipped \\gone\\y.txt: the path passes through a link\nout\\sub\\ok.txt\ndone\n",
        {{"sub/ok.txt", "ok"}}},
       [](const ScratchDir& dir) {
         MakeDirectoryLink(dir.native("outside"), dir.native("out/sub/evil"));
         // Nothing ever creates "nowhere". A tool that followed the link and made the missing
         // directory would leave it in "outside", which must stay empty.
         MakeDirectoryLink(dir.native("outside/nowhere"), dir.native("out/gone"));
       }},
      {{"a destination that is itself a link",
        {{"\\in\\a.txt", "a"}},
        "out\\in\\a.txt\ndone\n",
        {{"in/a.txt", "a"}}},
       [](const ScratchDir& dir) {
         // Unlike "outside", this directory is not made by ExpectUnpack, so the case has to create
         // it for the destination to lead somewhere.
         fs::create_directories(dir.native("real"));
         MakeDirectoryLink(dir.native("real"), dir.native("out"));
       }},
  };
  for (const LinkCase& c : cases) {
    ScratchDir dir;
    c.prepare(dir);
    ExpectUnpack(dir, c.expected);
  }
}

TEST_F(UnpackCommand, ReportsFilesThatAreNoPack) {
  dir_.WriteFile("notes.txt", "just some text, long enough to look like a file of its own");
  EXPECT_EQ(Run({"notes.txt", "out"}), "no new contents\n");
  // The file is rejected before the destination is created.
  EXPECT_FALSE(fs::exists(dir_.native("out")));
}

}  // namespace
}  // namespace vorna::cli