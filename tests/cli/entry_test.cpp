#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/threads/thread_counts.h"
#include "core/threads/worker_threads.h"
#include "support/environment.h"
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
    return "VORNA_PACK_THREADS=" + shown + " is not a whole number from 1; using " +
           std::to_string(threads) + (threads == 1 ? " thread" : " threads") +
           ", as when it is not set\n";
  };
  const struct {
    std::string value;
    std::string shown;  // empty: no line
  } cases[] = {
      {"0", "0"},     {"-1", "-1"},   {"abc", "abc"}, {"2x", "2x"},
      {"+2", "+2"},   {" 2", " 2"},   {"1.5", "1.5"}, {"2\t", "2?"},
      {"1", ""},      {"64", ""},     {"1000", ""},   {"", ""},
  };
  for (const auto& c : cases) {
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

TEST(Entry, BannerIsFiveLinesWithTwoEmpty) {
  const std::string banner = Banner();
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 5);
  EXPECT_EQ(banner.substr(0, 1), "\n");
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
}

}  // namespace
}  // namespace vorna::test
