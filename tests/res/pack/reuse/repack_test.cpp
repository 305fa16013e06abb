// Re-packing over a previous pack takes the compressed data of unchanged
// files from it, and the result is, body for body, a fresh pack of the tree
// as it is now, whatever the previous pack holds and however many threads
// work.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "core/platform/os.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/reuse/previous_pack.h"
#include "res/pack/reuse/repack_fixture.h"
#include "res/zip/zip_writer.h"
#include "support/pack_file.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using deflate::kChunkSize;
using namespace repack_test;
using test::ScratchDir;
using zip_test::MemorySink;
using zip_test::SampleData;

// In walk order: eight pieces. Every file but the empty one is larger than
// the sample prefers, so the first piece of \a.txt settles the encoder, and
// then every piece of an unchanged file is taken from the previous pack: the
// expected counts below follow from that.
const Tree& SourceTree() {
  static const Tree tree = {
      {"\\a.txt", SampleData(2 * kChunkSize + 70000, 1)},
      {"\\b\\one.css", SampleData(100000, 2)},
      {"\\b\\random.bin", RandomData(kChunkSize + 5000, 3)},
      {"\\c\\empty", {}},
      {"\\c\\two.js", SampleData(200000, 4)},
  };
  return tree;
}

// A pack of the tree at `root` whose entries all hold the right content,
// compressed by the streaming writer, which cuts no pieces: another encoder
// as far as files of more than one piece go.
Bytes StreamingWritersPack(const ScratchDir& dir, const std::string& root) {
  MemorySink body;
  zip::ZipWriter zip(body);
  for (const auto& [name, content] : SourceTree()) {
    const core::Instant modified = core::os::Stat(dir.path(root + name)).value.modified;
    EXPECT_FALSE(zip.AddEntry({name, modified, core::os::UtcOffsetAt(modified.seconds)}).error);
    EXPECT_FALSE(zip.Write(content));
  }
  EXPECT_FALSE(zip.Finish());
  test::WritePackFile(dir.native("other.pak"), body.bytes);
  return ReadBytes(dir.native("other.pak"));
}

struct RepackCase {
  const char* name;
  // Edits the tree below "res" and the previous pack's bytes.
  std::function<void(const ScratchDir&, Bytes& previous)> edit;
  std::size_t reused;  // pieces of data the previous pack lends
};

TEST(Repack, BodyEqualsAFreshPackWhateverThePreviousPackHolds) {
  const RepackCase cases[] = {
      {"unchanged", [](const ScratchDir&, Bytes&) {}, 8},
      {"same size and time, other content",
       [](const ScratchDir& dir, Bytes&) {
         RewriteKeepingTime(dir, "res\\c\\two.js", SampleData(200000, 99));
       },
       7},
      {"renamed",
       [](const ScratchDir& dir, Bytes&) {
         std::filesystem::rename(dir.native("res/b/one.css"), dir.native("res/b/uno.css"));
       },
       7},
      {"removed",
       [](const ScratchDir& dir, Bytes&) { std::filesystem::remove(dir.native("res/c/two.js")); },
       7},
      {"added",
       [](const ScratchDir& dir, Bytes&) {
         dir.WriteFile("res\\b\\new.txt", Text(SampleData(90000, 5)));
       },
       8},
      {"damaged in an entry's data",
       [](const ScratchDir&, Bytes& previous) {
         previous[DataOffset(previous, "\\c\\two.js") + 100] ^= 0x55;
       },
       7},
      {"damaged in the first entry's data, which settles the encoder",
       [](const ScratchDir&, Bytes& previous) { previous[DataOffset(previous, "\\a.txt") + 10] ^= 0x55; },
       5},
      {"damaged in its central directory",
       [](const ScratchDir&, Bytes& previous) {
         const Bytes body = BodyOf(previous);
         previous[kFrameHead + zip_test::ParseBody(body).end.offset] ^= 0x55;
       },
       0},
      {"cut short",
       [](const ScratchDir&, Bytes& previous) { previous.resize(previous.size() / 2); }, 0},
      {"from a different tree",
       [](const ScratchDir& dir, Bytes& previous) {
         dir.WriteFile("other\\a.txt", Text(SampleData(5000, 7)));
         dir.WriteFile("other\\c\\two.js", Text(SampleData(200000, 8)));
         previous = PackTree(dir.path("other"), 1);
       },
       0},
      {"from another encoder",
       [](const ScratchDir& dir, Bytes& previous) { previous = StreamingWritersPack(dir, "res"); },
       0},
      {"not a pack at all",
       [](const ScratchDir&, Bytes& previous) { previous = Bytes(500, 'x'); }, 0},
  };
  for (const RepackCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteTree(dir, "res", SourceTree());
    Bytes previous_bytes = PackTree(dir.path("res"), 2);
    c.edit(dir, previous_bytes);
    WriteBytes(dir.native("previous.pak"), previous_bytes);
    const Bytes fresh = BodyOf(PackTree(dir.path("res"), 1));
    for (const unsigned threads : {1u, 3u}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
      EXPECT_TRUE(BodyOf(PackTree(dir.path("res"), threads, &previous)) == fresh);
      EXPECT_EQ(previous.reused_pieces(), c.reused);
    }
  }
}

TEST(Repack, MissingOrClosedPreviousPackOffersNothing) {
  ScratchDir dir;
  WriteTree(dir, "res", SourceTree());
  EXPECT_FALSE(PreviousPack::Open(dir.path("missing.pak")).is_open());
  EXPECT_FALSE(PreviousPack::Open(dir.path("res")).is_open());
  WriteBytes(dir.native("previous.pak"), PackTree(dir.path("res"), 1));
  PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
  ASSERT_TRUE(previous.is_open());
  previous.Close();
  EXPECT_FALSE(previous.is_open());
  const core::Instant modified = core::os::Stat(dir.path("res\\a.txt")).value.modified;
  EXPECT_FALSE(previous.Find("\\a.txt", 2 * kChunkSize + 70000, modified));
}

}  // namespace
}  // namespace vorna::res::pack