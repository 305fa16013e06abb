// Whether a previous pack lends any data at all is settled before any data
// is taken, by a sample spread over the whole previous pack: a pack whose
// encoders are mixed lends nothing, wherever the other encoder's entries
// lie; and the verdict is the one probing entry after entry would give,
// whether the probes run on the calling thread or on workers.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads/thread_pool.h"
#include "res/pack/reuse/encoder_check.h"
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

// Files the regions pass over, each larger than a probe prefers and each
// enough evidence alone: the further round settles the check with the
// first of them that shows this packer's bytes.
constexpr std::size_t kLargeFile = kProbeLimit + 4464;
static_assert(kLargeFile >= kEvidence);

struct FurtherRoundCase {
  const char* name;
  std::vector<bool> own;      // per file, in order: this packer's data, else level 1
  std::vector<bool> changed;  // per file: rewritten since, with its size and time kept
  bool verdict;
};

TEST(RepackEncoderSample, TheFurtherRoundStopsWhereProbingOneFileAfterAnotherWould) {
  const FurtherRoundCase cases[] = {
      {"enough evidence before another encoder", {true, false, true}, {false, false, false}, true},
      {"another encoder after a changed file", {true, false, true}, {true, false, false}, false},
      {"enough evidence after a changed file", {true, true, false}, {true, false, false}, true},
      {"another encoder first", {false, true, true}, {false, false, false}, false},
      {"only changed files", {true, true, true}, {true, true, true}, false},
  };
  for (const FurtherRoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    Tree tree;
    std::vector<CraftedEntry> entries;
    for (std::size_t i = 0; i < c.own.size(); ++i) {
      const std::string name = FileName(static_cast<int>(i));
      tree[name] = SampleData(kLargeFile, static_cast<unsigned>(50 + i));
      entries.push_back({name, "res" + name, c.own[i] ? OwnData : Level1});
    }
    WriteTree(dir, "res", tree);
    WriteCraftedPack(dir, entries, "previous.pak");
    for (std::size_t i = 0; i < c.changed.size(); ++i) {
      if (!c.changed[i]) continue;
      const std::string name = FileName(static_cast<int>(i));
      Bytes content = tree[name];
      content[100] ^= 0x01;
      RewriteKeepingTime(dir, "res" + name, content);
    }
    for (const unsigned workers : {0u, 3u}) {
      SCOPED_TRACE(std::to_string(workers) + " workers");
      PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
      ASSERT_TRUE(previous.is_open());
      core::ThreadPool pool(workers);
      EncoderCheck check(previous, dir.path("res"), {}, pool);
      EXPECT_EQ(check.Verdict(), c.verdict);
      EXPECT_EQ(check.Peek(), c.verdict);
    }
  }
}

}  // namespace
}  // namespace vorna::res::pack