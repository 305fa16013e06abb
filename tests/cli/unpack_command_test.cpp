#include "cli/unpack_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"
#include "support/pack_file.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace cli {
namespace {

namespace fs = std::filesystem;
using vorna_test::Banner;
using vorna_test::RunTool;
using vorna_test::MemoryWriter;
using vorna_test::ScratchDir;
using vorna_test::ToolRun;
using vorna_test::WritePackFile;

#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

TEST(DestinationPrefix, RemovesAtMostOneTrailingBackslash) {
  EXPECT_EQ(DestinationPrefix("out"), "out");
  EXPECT_EQ(DestinationPrefix("out\\"), "out");
  EXPECT_EQ(DestinationPrefix("out\\\\"), "out\\");
  EXPECT_EQ(DestinationPrefix("\\"), "");
}

TEST(NamesNoDirectory, RefusesEmptyDestinationsAndSeparatorsOnly) {
  const std::pair<const char*, bool> cases[] = {
      {"", true},       {"\\", true},     {"/", true},       {"\\\\", true},
      {"\\/", true},    {"out", false},   {"out\\", false},  {".", false},
      {"\\out", false}, {"C:\\", false},  {"C:", false},     {"\\\\server\\share", false},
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
  const std::optional<std::string_view> reason = SkipReason(name);
  return reason ? std::string(*reason) : std::string();
}

TEST(SkipReason, RefusesParentElementsColonsAndNulBytes) {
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
TEST(SkipReason, RefusesNamesOfNoElement) {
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

TEST(SkipReason, RefusesNamesNoPathCanHold) {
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

TEST(SkipReason, RefusesNamesWindowsCannotHoldOnlyThere) {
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

TEST(IsDirectoryName, TakesEitherSeparatorAtTheEnd) {
  for (const char* name : {"\\sub/", "\\sub\\", "sub/", "\\", "/"}) {
    EXPECT_TRUE(IsDirectoryName(name)) << name;
  }
  for (const char* name : {"", "\\sub", "sub/a", "a\\b"}) {
    EXPECT_FALSE(IsDirectoryName(name)) << name;
  }
}

// Writes a pack holding `entries` (name, content) in this order.
void WritePack(const fs::path& file,
               const std::vector<std::pair<std::string, std::string>>& entries) {
  MemoryWriter body;
  res::zip::ZipWriter zip(body);
  for (const auto& [name, content] : entries) {
    ASSERT_FALSE(zip.AddEntry({name, {1700000000, 0}, 0}).error);
    ASSERT_FALSE(zip.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  }
  ASSERT_FALSE(zip.Finish());
  WritePackFile(file, body.bytes);
}

// Flips a bit of the CRC-32 in the second entry's data descriptor.
void DamageSecondEntry(const ScratchDir& dir, std::string_view file) {
  std::string pack = dir.ReadFile(file);
  const std::string descriptor("PK\x07\x08", 4);
  const std::size_t second = pack.find(descriptor, pack.find(descriptor) + 1);
  ASSERT_NE(second, std::string::npos);
  pack[second + 4] = static_cast<char>(pack[second + 4] ^ 0x01);
  dir.WriteFile(file, pack);
}

// What the tool printed after its banner, in the tool's path form.
std::string AfterBanner(const ToolRun& run) {
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "");
  const std::string banner = Banner();
  EXPECT_EQ(run.err.substr(0, banner.size()), banner);
  std::string rest = run.err.substr(std::min(banner.size(), run.err.size()));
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

  EXPECT_EQ(Run({"site.pak", "again\\", "quiet"}), "done\n");
  EXPECT_EQ(dir_.Files("again"), files);
}

TEST_F(UnpackCommand, RefusesADestinationThatNamesNoDirectory) {
  // Should the refusal fail, the entry would land at the root: a name of its
  // own shows it there, and it is removed again.
  const std::string name = "vorna-pack-destination-check.txt";
  WritePack(dir_.native("p.pak"), {{"\\" + name, "x"}});
  const fs::path at_root = fs::path(dir_.native()).root_path() / name;
  for (const char* destination : {"", "/", "\\", "\\\\"}) {
    EXPECT_EQ(Run({"p.pak", destination}),
              "unpack: no destination directory given; nothing was written\n")
        << destination;
    EXPECT_EQ(dir_.Files().size(), 1u) << destination;
    std::error_code error;
    EXPECT_FALSE(fs::remove(at_root, error)) << destination;
  }
}

TEST_F(UnpackCommand, EveryNameLandsInsideTheDestination) {
  WritePack(dir_.native("p.pak"),
            {{"\\a.txt", "a"}, {"b.txt", "b"}, {"img\\c.png", "c"}, {"\\img\\d.png", "d"}});
  const std::map<std::string, std::string> tree = {
      {"a.txt", "a"}, {"b.txt", "b"}, {"img/c.png", "c"}, {"img/d.png", "d"}};
  for (const char* destination : {"out", "out\\"}) {
    EXPECT_EQ(Run({"p.pak", destination}),
              "out\\a.txt\nout\\b.txt\nout\\img\\c.png\nout\\img\\d.png\ndone\n")
        << destination;
    EXPECT_EQ(dir_.Files("out"), tree) << destination;
    fs::remove_all(dir_.native("out"));
  }
  EXPECT_EQ(dir_.Files().size(), 1u) << "nothing beside out";
}

TEST_F(UnpackCommand, APackMadeFromASourceWithATrailingSeparatorUnpacksInside) {
  dir_.WriteFile("res/a.txt", "a");
  dir_.WriteFile("res/img/logo.png", "png");
  Run({"res\\", "site.pak", "quiet"});
  EXPECT_EQ(Run({"site.pak", "out"}), "out\\a.txt\nout\\img\\logo.png\ndone\n");
  EXPECT_EQ(dir_.Files("out"),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"img/logo.png", "png"}}));
}

TEST_F(UnpackCommand, NamesOfTheLongestLegalLengthUnpack) {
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
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "first"}, {"\\a.txt", "second"}});
  dir_.WriteFile("out/a.txt", "a much longer earlier content");
  dir_.WriteFile("out/keep.txt", "keep");
  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nout\\a.txt\ndone\n");
  EXPECT_EQ(dir_.ReadFile("out/a.txt"), "second");
  EXPECT_EQ(dir_.ReadFile("out/keep.txt"), "keep");
}

TEST_F(UnpackCommand, RefusesUnsafeNamesAndGoesOn) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"},
                                   {"\\..\\..\\x.txt", "evil"},
                                   {"\\c:x.txt", "evil"},
                                   {"\\sub/../../y.txt", "evil"},
                                   {"\\b.txt", "b"}});
  const std::string printed = Run({"p.pak", "out\\dest"});
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 6) << printed;
  EXPECT_NE(printed.find("..\\..\\x.txt"), std::string::npos) << printed;
  EXPECT_EQ(printed.substr(0, 23), "out\\dest\\a.txt\nskipped ");
  EXPECT_EQ(printed.substr(printed.size() - 20), "out\\dest\\b.txt\ndone\n");
  EXPECT_EQ(dir_.Files().size(), 3u) << "only p.pak, a.txt and b.txt";
}

TEST_F(UnpackCommand, AnEntryThatCannotBeWrittenEndsTheRunWithoutDone) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\blocker\\b.txt", "b"}, {"\\c.txt", "c"}});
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.native("out")), {}), 1)
      << "neither b.txt nor a temporary file";
}

TEST_F(UnpackCommand, DirectoryEntriesBecomeDirectories) {
  WritePack(dir_.native("p.pak"), {{"\\sub/", ""}, {"\\sub/inner/", ""}});
  EXPECT_EQ(Run({"p.pak", "out", "quiet"}), "done\n");
  EXPECT_TRUE(fs::is_directory(dir_.native("out/sub/inner")));
}

TEST_F(UnpackCommand, ADirectoryEntryThatClaimsContentEndsTheRun) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\sub/", "x"}, {"\\b.txt", "b"}});
  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nzip: not a valid zip file\n");
  EXPECT_EQ(dir_.Files("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  EXPECT_FALSE(fs::exists(dir_.native("out/sub")));
}

TEST_F(UnpackCommand, ARefusedEntryIsCheckedFirstAndItsDamageEndsTheRun) {
  WritePack(dir_.native("p.pak"), {{"\\a.txt", "a"}, {"\\..\\x.txt", "evil"}, {"\\b.txt", "b"}});
  DamageSecondEntry(dir_, "p.pak");  // the refused entry

  EXPECT_EQ(Run({"p.pak", "out"}), "out\\a.txt\nzip: checksum error\n");
  EXPECT_EQ(dir_.Files("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
}

TEST_F(UnpackCommand, WindowsDeviceNamesAreRefusedThereAndWrittenElsewhere) {
  struct Case {
    const char* name;
    bool device;  // refused on Windows
  };
  const Case cases[] = {
      {"\\CON", true},          {"\\nul.txt", true},     {"\\Com1.log", true},
      {"\\aux\\x.txt", true},   {"\\LPT9", true},        {"\\prn.tar.gz", true},
      {"\\ends-in-dot.", true}, {"\\ends-in-space ", true},
      {"\\console.txt", false}, {"\\nul2.txt", false},   {"\\com10.txt", false},
      {"\\a.b", false},
  };
  std::vector<std::pair<std::string, std::string>> entries;
  std::string expected;
  std::map<std::string, std::string> written;
  for (const Case& c : cases) {
    entries.emplace_back(c.name, c.name);
    if (kWindows && c.device) {
      expected += "skipped " + std::string(c.name) + ": the name leads outside the destination\n";
    } else {
      expected += "out" + std::string(c.name) + "\n";
      std::string file = c.name + 1;
      std::replace(file.begin(), file.end(), '\\', '/');
      written[file] = c.name;
    }
  }
  WritePack(dir_.native("p.pak"), entries);
  EXPECT_EQ(Run({"p.pak", "out"}), expected + "done\n");
  EXPECT_EQ(dir_.Files("out"), written);
}

TEST_F(UnpackCommand, ReportsFilesThatAreNoPack) {
  dir_.WriteFile("notes.txt", "just some text, long enough to look like a file of its own");
  EXPECT_EQ(Run({"notes.txt", "out"}), "no new contents\n");
  EXPECT_FALSE(fs::exists(dir_.native("out")));
}

}  // namespace
}  // namespace cli
