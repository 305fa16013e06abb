// The unpack command prints and leaves the same with any VORNA_PACK_THREADS
// as with 1: the lines, the last line and what is left on disk, for packs
// whose names meet, damaged or not, and where the disk has little room.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "res/pack/parity_packs.h"
#include "support/environment.h"
#include "support/scratch.h"
#include "support/tool_runner.h"
#ifndef _WIN32
#include "support/tmpfs_folder.h"
#endif

namespace vorna::test {
namespace {

namespace fs = std::filesystem;
using res::pack_test::ClashingPack;

constexpr const char* kThreadCounts[] = {"2", "4", "8"};

struct Unpacked {
  std::string err;  // everything printed, the last line included
  std::map<std::string, std::string> tree;  // below the scratch directory
};

void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// Unpacks `pack` into "out" in a scratch directory of its own, with relative
// paths, so that what is printed does not depend on where that lies.
Unpacked UnpackWith(const ClashingPack& pack, const char* threads) {
  ScratchDir dir;
  res::pack_test::PrepareDestination(pack, dir.native("out"));
  WriteBytes(dir.native("p.pak"), pack.pack);
  const ScopedEnvironmentVariable setting("VORNA_PACK_THREADS", threads);
  const ToolRun run = RunTool({"p.pak", "out"}, dir.native().string());
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return {run.err, res::pack_test::TreeOf(dir.native())};
}

TEST(UnpackThreads, DrawnPacksPrintAndLeaveWhatOneThreadDoes) {
  constexpr unsigned kPacks = 30;
  for (unsigned seed = 1; seed <= kPacks; ++seed) {
    const ClashingPack pack = res::pack_test::DrawClashingPack(seed);
    const Unpacked one = UnpackWith(pack, "1");
    for (const char* threads : kThreadCounts) {
      const Unpacked many = UnpackWith(pack, threads);
      EXPECT_EQ(many.err, one.err) << "seed " << seed << ", " << threads << " threads";
      EXPECT_EQ(many.tree, one.tree) << "seed " << seed << ", " << threads << " threads";
    }
  }
}

#ifndef _WIN32
// Where the disk has room for one new file at a time besides the old tree,
// every thread count updates it in place as one thread does.
TEST(UnpackThreads, AnUpdateInPlaceNeedsNoMoreRoomThanWithOneThread) {
  TmpfsFolder volume(24 << 20);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  const res::pack_test::InPlaceUpdate update = res::pack_test::TreeToUpdateInPlace();
  ScratchDir dir;
  WriteBytes(dir.native("p.pak"), update.pack);
  std::map<std::string, std::string> after;
  for (const auto& [name, content] : update.after) after[name] = res::pack_test::Described(content);
  const fs::path out = volume.native("out");
  const auto write_old_tree = [&] {
    for (const auto& [name, content] : update.before) {
      std::ofstream(out / name, std::ios::binary | std::ios::trunc) << content;
    }
  };
  fs::create_directory(out);
  write_old_tree();
  ASSERT_TRUE(LeaveFree(volume.native(), "filler", update.room)) << "too small a file system";
  for (const char* threads : {"1", "2", "4", "8"}) {
    const ScopedEnvironmentVariable setting("VORNA_PACK_THREADS", threads);
    const ToolRun run = RunTool({dir.path("p.pak"), volume.path("out"), "quiet"});
    EXPECT_EQ(run.err, Banner() + "done\n") << threads << " threads";
    EXPECT_EQ(res::pack_test::TreeOf(out), after) << threads << " threads";
    write_old_tree();
  }
}
#endif

}  // namespace
}  // namespace vorna::test
