#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "core/threads/thread_counts.h"
#include "core/threads/worker_threads.h"
#include "support/environment.h"
#include "support/host.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::test {
namespace {

const char kUsage[] =
    "pack:\n"
    "vorna-pack source-dir[:exclude-dir1][:exclude-dir2] dest-file [quiet]\n"
    "\n"
    "unpack:\n"
    "vorna-pack source-file dest-dir [quiet]\n"
    "\n";

TEST(Entry, PrintsBannerAndUsageWithTooFewArguments) {
  ScratchDir dir;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"res"}}) {
    const ToolRun run = RunTool(args, dir.native().string());
    // Missing arguments still end with status 0, and the usage goes to standard error, leaving
    // standard output empty.
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, Banner() + kUsage);
  }
}

// A VORNA_PACK_THREADS that asks for no count is ignored, and one line
// after the banner says so and what is used instead, before the command's
// own output; a valid or empty one says nothing.
TEST(Entry, SaysOnceWhenTheThreadsSettingIsIgnored) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.native("empty"));
  dir.WriteFile("old.pak", "no pack");
  const auto line_for = [](const std::string& shown) {
    const unsigned threads = core::CompressionThreads();
    // With the value "abc" and 4 threads, this ends in "using 4 threads, as when it is not set"; a
    // count of 1 takes the singular.
    return "VORNA_PACK_THREADS=" + shown + " is not a whole number from 1; using " +
           std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
           ", as when it is not set\n";
  };
  // The shown text differs from the value only for "2\t", whose tab is printed as "?".
  const struct {
    std::string value;
    std::string shown;  // empty: no line
  } cases[] = {
      {"0", "0"},     {"-1", "-1"},   {"abc", "abc"}, {"2x", "2x"},
      {"+2", "+2"},   {" 2", " 2"},   {"1.5", "1.5"}, {"2\t", "2?"},
      {"1", ""},      {"64", ""},     {"1000", ""},   {"", ""},
  };
  for (const auto& c : cases) {
    // Set before line_for computes its count and kept until the iteration ends, so it covers both
    // runs.
    ScopedEnvironmentVariable setting(core::kWorkerThreadsVariable, c.value);
    const std::string notice = c.shown.empty() ? "" : line_for(c.shown);
    const ToolRun packed = RunTool({"empty", "out.pak"}, dir.native().string());
    EXPECT_EQ(packed.err, Banner() + notice + "out.pak created successfully\n" +
                              "0 file(s) packed into 55B\n")
        << '"' << c.value << '"';
    const ToolRun unpacked = RunTool({"old.pak", "out"}, dir.native().string());
    EXPECT_EQ(unpacked.err, Banner() + notice + "no new contents\n") << '"' << c.value << '"';
  }
}

// Started in a directory that has since been removed, the tool cannot
// record where it was started and so could never move back there: it stays
// where it is rather than move beside its executable, so that relative
// paths lead where the user was, find nothing there and fail, and absolute
// ones work as ever.
TEST(Entry, StartedInARemovedDirectoryTheToolStaysThere) {
  if (kWindows) GTEST_SKIP() << "Windows removes no directory a process works in";
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  ASSERT_EQ(RunTool({"res", "p.pak", "quiet"}, dir.native().string()).exit_code, 0);
  fs::create_directory(dir.native("gone"));
  WorkingDirectory inside(dir.path("gone"));
  fs::remove(dir.native("gone"));

  const auto printed = [](const std::vector<std::string>& args) {
    const ToolRun run = RunTool(args, ".");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err.substr(0, Banner().size()), Banner());
    std::string after = run.err.substr(std::min(Banner().size(), run.err.size()));
    std::replace(after.begin(), after.end(), '/', '\\');
    return after;
  };
  // The removed directory holds nothing, not the files beside the tool.
  EXPECT_EQ(printed({".", dir.path("empty.pak"), "quiet"}),
            dir.path("empty.pak") + " created successfully\n0 file(s) packed into 55B\n");
  const struct {
    std::vector<std::string> args;
    std::string begins;
  } failing[] = {
      {{"res", dir.path("res.pak"), "quiet"}, "lstat res: "},
      {{dir.path("res"), "here.pak", "quiet"}, "open here.pak: "},
      {{dir.path("p.pak"), "out"}, "mkdir out: "},
  };
  for (const auto& c : failing) {
    const std::string text = printed(c.args);
    EXPECT_TRUE(text.starts_with(c.begins)) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_EQ(NamesIn(dir.native()), (std::vector<std::string>{"empty.pak", "p.pak", "res"}));
}

TEST(Entry, BannerIsFiveLinesWithTwoEmpty) {
  const std::string banner = Banner();
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 5);
  // Of the five lines, the first and the last are the empty ones.
  EXPECT_EQ(banner.substr(0, 1), "\n");
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
}

}  // namespace
}  // namespace vorna::test
