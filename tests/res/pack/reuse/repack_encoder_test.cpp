// Whether a previous pack lends any data at all is settled before the walk,
// by a sample spread over the whole previous pack: a pack whose encoders are
// mixed lends nothing, wherever the other encoder's entries lie.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "res/pack/reuse/previous_pack.h"
#include "res/pack/reuse/repack_fixture.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using namespace repack_test;
using test::ScratchDir;
using zip_test::SampleData;

constexpr int kFiles = 32;

std::string FileName(int index) {
  return "\\f" + std::string(index < 10 ? "0" : "") + std::to_string(index) + ".txt";
}

// kFiles files small enough for the sample to prefer, 192,000 bytes in all.
Tree SmallFiles() {
  Tree tree;
  for (int i = 0; i < kFiles; ++i) tree[FileName(i)] = SampleData(6000, static_cast<unsigned>(i));
  return tree;
}

// Raw Deflate as zlib makes it at level 1: another encoder.
Bytes Level1(const Bytes& content) {
  Bytes data = zip_test::RawDeflate(content, 1, 8);
  EXPECT_NE(data, OwnData(content)) << "level 1 makes this packer's data";
  return data;
}

// Every file of SmallFiles() in walk order; those from `first` up to
// `last` (included) at level 1.
std::vector<CraftedEntry> EntriesOfTree(int first = kFiles, int last = -1) {
  std::vector<CraftedEntry> entries;
  for (int i = 0; i < kFiles; ++i) {
    const bool level1 = first <= i && i <= last;
    entries.push_back({FileName(i), "res" + FileName(i), level1 ? Level1 : OwnData});
  }
  return entries;
}

struct SampleCase {
  const char* name;
  std::vector<CraftedEntry> previous;
  std::size_t reused;
};

TEST(RepackEncoderSample, APreviousPackLendsDataOnlyWhenItsSampleProvesThisPackersEncoder) {
  std::vector<CraftedEntry> leading_out = EntriesOfTree();
  // Read, this file would show another encoder before any other.
  leading_out.insert(leading_out.begin(), {"\\..\\outside.txt", "outside.txt", Level1});
  std::vector<CraftedEntry> four_files = EntriesOfTree();
  four_files.resize(4);
  const SampleCase cases[] = {
      {"every entry by this packer", EntriesOfTree(), kFiles},
      {"a run of entries in the middle at level 1", EntriesOfTree(12, 19), 0},
      {"the last entries at level 1", EntriesOfTree(26, kFiles - 1), 0},
      {"a name that leads out of the tree, never read", leading_out, kFiles},
      {"too few bytes to judge by", four_files, 0},
  };
  for (const SampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteTree(dir, "res", SmallFiles());
    dir.WriteFile("outside.txt", Text(SampleData(6000, 99)));
    WriteCraftedPack(dir, c.previous, "previous.pak");
    const Bytes fresh = BodyOf(PackTree(dir.path("res"), 1));
    PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
    ASSERT_TRUE(previous.is_open());
    EXPECT_TRUE(BodyOf(PackTree(dir.path("res"), 2, &previous)) == fresh);
    EXPECT_EQ(previous.reused_pieces(), c.reused);
  }
}

}  // namespace
}  // namespace vorna::res::pack