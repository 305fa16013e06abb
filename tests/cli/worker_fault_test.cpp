// A fault on one of the tool's worker threads, here a zlib stream that
// cannot be set up as when memory runs out, ends the run with a message and
// leaves what any failed run leaves: no temporary file, the earlier pack or
// files as they were, no claim of success. The process never aborts.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/environment.h"
#include "support/scratch.h"
#include "support/tool_faults.h"
#include "support/tool_runner.h"

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// Files for several pieces of work, whatever the number of threads.
void WriteTree(const ScratchDir& dir) {
  for (const char letter : {'a', 'b', 'c', 'd'}) {
    dir.WriteFile(std::string("res/") + letter + ".txt", std::string(300000, letter));
  }
}

// Runs the tool with worker threads whose zlib streams cannot be set up,
// and with unnamed files refused, so that a new file left behind would show.
ToolRun RunWithFailingWorkers(const std::vector<std::string>& args, const ScratchDir& dir) {
  const ScopedEnvironmentVariable threads("VORNA_PACK_THREADS", "2");
  const InjectedFaults faults("worker-zlib,no-unnamed-files");
  return RunTool(args, dir.native().string());
}

TEST(WorkerFault, APackWhoseCompressingThreadsFailEndsWithPackFailed) {
  if (!InjectedFaults::Available()) GTEST_SKIP() << "no faults can be injected into this build's tool";
  ScratchDir dir;
  WriteTree(dir);
  dir.WriteFile("packs/out.pak", "an earlier pack");
  const ToolRun run = RunWithFailingWorkers({"res", "packs\\out.pak", "quiet"}, dir);
  EXPECT_EQ(run.exit_code, 0) << "not ended normally: " << run.err;
  EXPECT_EQ(run.err, Banner() + "pack failed\n");
  EXPECT_EQ(NamesIn(dir.native("packs")), std::vector<std::string>{"out.pak"});
  EXPECT_EQ(dir.ReadFile("packs/out.pak"), "an earlier pack");
}

TEST(WorkerFault, AnUnpackWhoseDecodingThreadsFailEndsWithUnpackFailed) {
  if (!InjectedFaults::Available()) GTEST_SKIP() << "no faults can be injected into this build's tool";
  ScratchDir dir;
  WriteTree(dir);
  ASSERT_EQ(RunTool({"res", "p.pak", "quiet"}, dir.native().string()).exit_code, 0);
  dir.WriteFile("out/a.txt", "earlier");
  dir.WriteFile("out/other.txt", "other");
  const ToolRun run = RunWithFailingWorkers({"p.pak", "out", "quiet"}, dir);
  EXPECT_EQ(run.exit_code, 0) << "not ended normally: " << run.err;
  EXPECT_EQ(run.err, Banner() + "unpack failed\n");
  EXPECT_EQ(NamesIn(dir.native("out")), (std::vector<std::string>{"a.txt", "other.txt"}));
  EXPECT_EQ(dir.ReadFile("out/a.txt"), "earlier");
}

}  // namespace
}  // namespace vorna::test
