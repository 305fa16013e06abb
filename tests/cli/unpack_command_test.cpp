#include "cli/unpack_command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/little_endian.h"
#include "res/pack/frame.h"
#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"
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

TEST(DestinationPrefix, RemovesAtMostOneTrailingBackslash) {
  EXPECT_EQ(DestinationPrefix("out"), "out");
  EXPECT_EQ(DestinationPrefix("out\\"), "out");
  EXPECT_EQ(DestinationPrefix("out\\\\"), "out\\");
  EXPECT_EQ(DestinationPrefix("\\"), "");
}

TEST(IsSafeEntryName, RefusesParentElementsColonsAndNulBytes) {
  const std::pair<std::string, bool> cases[] = {
      {"\\img\\a.png", true},     {"img\\a.png", true},     {"", true},
      {"\\a..b\\...\\c", true},   {"..a\\b..", true},       {"\\..\\..\\x.txt", false},
      {"..", false},              {"..\\x", false},         {"a\\..", false},
      {"a/../b", false},          {"a\\../b", false},       {"C:\\x", false},
      {"\\a:stream", false},      {std::string("\\a\0b", 4), false},
  };
  for (const auto& [name, safe] : cases) EXPECT_EQ(IsSafeEntryName(name), safe) << name;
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
  core::le::Builder pack;
  pack.Text(res::pack::pack_magic).I64(1700000000).Bytes(body.bytes).I64(
      static_cast<std::int64_t>(body.bytes.size()));
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(pack.bytes().data()),
            static_cast<std::streamsize>(pack.bytes().size()));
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

TEST_F(UnpackCommand, PrefixIsTextNotAJoinedPath) {
  // Names without a leading backslash: prefix and name are joined as text,
  // with no separator between them.
  WritePack(dir_.native("site.pak"), {{"a.txt", "a"}, {"img\\logo.png", "png"}});
  EXPECT_EQ(Run({"site.pak", "out"}), "outa.txt\noutimg\\logo.png\ndone\n");
  EXPECT_EQ(dir_.ReadFile("outa.txt"), "a");
  EXPECT_EQ(dir_.ReadFile("outimg/logo.png"), "png");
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
  // Flip the CRC-32 in the second entry's data descriptor.
  std::string pack = dir_.ReadFile("p.pak");
  const std::string descriptor("PK\x07\x08", 4);
  const std::size_t second = pack.find(descriptor, pack.find(descriptor) + 1);
  ASSERT_NE(second, std::string::npos);
  pack[second + 4] = static_cast<char>(pack[second + 4] ^ 0x01);
  dir_.WriteFile("p.pak", pack);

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

TEST_F(UnpackCommand, ReportsFilesThatAreNoPack) {
  dir_.WriteFile("notes.txt", "just some text, long enough to look like a file of its own");
  EXPECT_EQ(Run({"notes.txt", "out"}), "no new contents\n");
  EXPECT_FALSE(fs::exists(dir_.native("out")));
}

}  // namespace
}  // namespace cli
