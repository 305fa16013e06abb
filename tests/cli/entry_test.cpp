#include <gtest/gtest.h>

#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna_test {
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

TEST(Entry, BannerIsFiveLinesWithTwoEmpty) {
  const std::string banner = Banner();
  EXPECT_EQ(std::count(banner.begin(), banner.end(), '\n'), 5);
  EXPECT_EQ(banner.substr(0, 1), "\n");
  EXPECT_EQ(banner.substr(banner.size() - 2), "\n\n");
}

}  // namespace
}  // namespace vorna_test
