// However its standard streams come (closed, as a daemon or a careless
// wrapper leaves them, or a pipe whose reader has gone), the tool makes the
// same pack and the same tree as with all of them open, and ends normally.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// The pack's version field: the time it was made, the one part of the pack
// that differs from run to run.
constexpr std::size_t kVersionOffset = 17;
constexpr std::size_t kVersionSize = 8;

// Where two packs first differ apart from their versions, or npos when
// they do not.
std::size_t FirstDifference(std::string a, std::string b) {
  for (std::string* pack : {&a, &b}) {
    if (pack->size() >= kVersionOffset + kVersionSize) {
      pack->replace(kVersionOffset, kVersionSize, kVersionSize, '\0');
    }
  }
  const auto [in_a, in_b] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  if (in_a == a.end() && in_b == b.end()) return std::string::npos;
  return static_cast<std::size_t>(in_a - a.begin());
}

// `count` files in two folders, each with its own content.
void MakeTree(const ScratchDir& dir, int count, const std::string& name_stem = "file") {
  for (int i = 0; i < count; ++i) {
    const std::string folder = i % 2 == 0 ? "site/css/" : "site/pages/";
    dir.WriteFile(folder + name_stem + std::to_string(i) + ".txt",
                  "content of file " + std::to_string(i) + "\n" + std::string(i % 50, 'x'));
  }
}

struct StreamCase {
  const char* what;
  StandardStreams streams;
};

const StreamCase kClosedStreams[] = {
    {"stdin closed", {StreamState::closed, StreamState::open, StreamState::open}},
    {"stdout closed", {StreamState::open, StreamState::closed, StreamState::open}},
    {"stderr closed", {StreamState::open, StreamState::open, StreamState::closed}},
    {"all three closed", {StreamState::closed, StreamState::closed, StreamState::closed}},
};

TEST(StandardStreams, AClosedStreamChangesNeitherThePackNorTheTree) {
  ScratchDir dir;
  MakeTree(dir, 40);
  const std::string cwd = dir.native().string();
  const ToolRun reference_pack = RunTool({"site", "site.pak"}, cwd);
  ASSERT_NE(reference_pack.err.find("40 file(s) packed"), std::string::npos) << reference_pack.err;
  const std::string reference = dir.ReadFile("site.pak");
  dir.WriteFile("reference.pak", reference);
  const ToolRun reference_unpack = RunTool({"reference.pak", "out"}, cwd);
  ASSERT_EQ(dir.Files("out"), dir.Files("site"));

  for (const StreamCase& c : kClosedStreams) {
    fs::remove_all(dir.native("out"));
    const ToolRun pack = RunTool({"site", "site.pak"}, cwd, c.streams);
    EXPECT_EQ(pack.exit_code, 0) << c.what;
    EXPECT_EQ(FirstDifference(dir.ReadFile("site.pak"), reference), std::string::npos) << c.what;
    const ToolRun unpack = RunTool({"reference.pak", "out"}, cwd, c.streams);
    EXPECT_EQ(unpack.exit_code, 0) << c.what;
    EXPECT_EQ(dir.Files("out"), dir.Files("site")) << c.what;
    if (c.streams.err == StreamState::open) {
      EXPECT_EQ(pack.err, reference_pack.err) << c.what;
      EXPECT_EQ(unpack.err, reference_unpack.err) << c.what;
    }
  }
}

TEST(StandardStreams, AListingIntoAPipeNobodyReadsIsDroppedAndTheWorkDone) {
  ScratchDir dir;
  // 500 lines of some 190 bytes: far more than a pipe holds.
  MakeTree(dir, 500, std::string(170, 'n'));
  const std::string cwd = dir.native().string();
  StandardStreams broken;
  broken.err = StreamState::broken_pipe;

  const ToolRun pack = RunTool({"site", "site.pak"}, cwd, broken);
  EXPECT_EQ(pack.exit_code, 0);
  const ToolRun check = RunTool({"site.pak", "check", "quiet"}, cwd);
  ASSERT_NE(check.err.find("done\n"), std::string::npos) << check.err;
  EXPECT_EQ(dir.Files("check"), dir.Files("site")) << "the pack is complete";

  const ToolRun unpack = RunTool({"site.pak", "out"}, cwd, broken);
  EXPECT_EQ(unpack.exit_code, 0);
  EXPECT_EQ(dir.Files("out"), dir.Files("site")) << "the tree is complete";
}

}  // namespace
}  // namespace vorna::test
