// Packing a real tree with the built binary and unpacking it again gives the
// same tree, and independent ZIP readers accept the pack's body.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/scratch.h"
#include "support/tool_runner.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// The shell's own lookup decides: system() gives 0 only when command -v finds the name. The name
// is pasted in unquoted, so pass plain program names.
bool HasCommand(const std::string& name) {
  return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

// A few thousand files of typical web resources in nested folders.
void MakeSite(const ScratchDir& dir) {
  // 40 folders of 75 files make the 3000 that the tests below count on; change either bound and
  // those counts must follow.
  for (int folder = 0; folder < 40; ++folder) {
    for (int file = 0; file < 75; ++file) {
      const std::string name = "site/section" + std::to_string(folder) + "/page" +
                               std::to_string(file) + (file % 3 == 0 ? ".css" : ".html");
      std::string content;
      // Sizes grow with the file number: page0.css gets no lines and is empty, page74.html gets
      // 222.
      for (int line = 0; line < file * 3; ++line) {
        content += "<p class=\"c" + std::to_string(line % 7) + "\">line " + std::to_string(line) +
                   " of " + name + "</p>\n";
      }
      dir.WriteFile(name, content);
    }
  }
}

TEST(RoundTrip, ThousandsOfFilesComeBackByteForByte) {
  ScratchDir dir;
  MakeSite(dir);
  const std::string cwd = dir.native().string();
  ASSERT_NE(RunTool({"site", "site.pak", "quiet"}, cwd).err.find("3000 file(s) packed"),
            std::string::npos);
  const ToolRun unpack = RunTool({"site.pak", "out", "quiet"}, cwd);
  ASSERT_EQ(unpack.err.substr(unpack.err.size() - 5), "done\n") << unpack.err;
  EXPECT_EQ(dir.Files("out"), dir.Files("site"));
}

#ifndef _WIN32

// Files get 0666 and directories 0777, less what the umask takes away.
TEST(RoundTrip, ModesFollowTheUmask) {
  // Worked out from 0666: mask 002 leaves 0664, mask 077 leaves 0600.
  const std::pair<mode_t, fs::perms> cases[] = {{002, fs::perms(0664)}, {077, fs::perms(0600)}};
  for (const auto& [mask, file_mode] : cases) {
    ScratchDir dir;
    dir.WriteFile("res/sub/a.txt", "a");
    // The tool inherits this process's umask, so it is set just around the two runs. It is put
    // back before the first ASSERT, which would otherwise return early and leave the mask to later
    // tests.
    const mode_t previous = ::umask(mask);
    const ToolRun pack = RunTool({"res", "packs\\site.pak", "quiet"}, dir.native().string());
    const ToolRun unpack = RunTool({"packs\\site.pak", "out", "quiet"}, dir.native().string());
    ::umask(previous);
    ASSERT_EQ(unpack.err.substr(unpack.err.size() - 5), "done\n") << pack.err << unpack.err;
    const fs::perms directory_mode = fs::perms(0777 & ~mask);
    // A failure prints the mask in decimal, so 077 shows as 63.
    EXPECT_EQ(fs::status(dir.native("packs/site.pak")).permissions(), file_mode) << mask;
    EXPECT_EQ(fs::status(dir.native("packs")).permissions(), directory_mode) << mask;
    EXPECT_EQ(fs::status(dir.native("out/sub/a.txt")).permissions(), file_mode) << mask;
    EXPECT_EQ(fs::status(dir.native("out/sub")).permissions(), directory_mode) << mask;
  }
}

#endif

TEST(RoundTrip, IndependentReadersAcceptThePackBody) {
  ScratchDir dir;
  MakeSite(dir);
  // The name is UTF-8, and the space after \xA9 also ends the hex escape.
  dir.WriteFile("site/img/caf\xC3\xA9 logo.png", std::string(70000, '\x89'));
  dir.WriteFile("site/empty.txt", "");
  RunTool({"site", "site.pak", "quiet"}, dir.native().string());
  const std::string pack = dir.ReadFile("site.pak");
  ASSERT_GT(pack.size(), 33u);
  // Drops 25 bytes in front, the 17-byte magic and 8-byte version, and 8 at the end, 33 together.
  // A pack of 1000 bytes leaves 967. The size check above keeps the subtraction from wrapping.
  dir.WriteFile("body.zip", pack.substr(25, pack.size() - 33));
  const std::string body = dir.native("body.zip").string();

  // Each command must exit with 0. Python also checks the entry count, 3000 site files plus the
  // two added here; bsdtar only lists the entries.
  const std::pair<std::string, std::string> readers[] = {
      {"python3", "python3 -c 'import sys, zipfile; "
                  "z = zipfile.ZipFile(sys.argv[1]); "
                  "sys.exit(z.testzip() is not None or len(z.namelist()) != 3002)'"},
      {"unzip", "unzip -tq"},
      {"7z", "7z t"},
      {"bsdtar", "bsdtar -tf"},
  };
  int checked = 0;
  for (const auto& [program, check] : readers) {
    if (!HasCommand(program)) continue;
    ++checked;
    const std::string command = check + " '" + body + "' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }
  // One installed reader is enough for the test to count.
  if (checked == 0) GTEST_SKIP() << "no independent ZIP reader is installed";
}

}  // namespace
}  // namespace vorna::test
