// A re-pack takes from the previous pack exactly the bytes it proved, piece
// by piece: the previous pack may be written over while the run reads it,
// the file may change between the reads of its pieces, the pieces may not
// be found, and the new pack is still, body for body, a fresh pack of the
// tree, or, where the file changed during the run, a pack that decodes to
// what was read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "res/deflate/chunk_deflate.h"
#include "res/deflate/deflate_compressor.h"
#include "res/pack/write/packer.h"
#include "res/pack/reuse/previous_pack.h"
#include "res/pack/reuse/repack_fixture.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using deflate::kChunkSize;
using namespace repack_test;
using test::ScratchDir;
using zip_test::SampleData;

// Eight small files, enough for the sample to prove the encoder by, and
// `big`, first in walk order.
constexpr std::size_t kSmallFiles = 8;
Tree SmallFilesAnd(const Bytes& big) {
  Tree tree{{"\\big.bin", big}};
  for (std::size_t i = 0; i < kSmallFiles; ++i) {
    tree["\\s" + std::to_string(i) + ".txt"] = SampleData(12000, static_cast<unsigned>(100 + i));
  }
  return tree;
}

// The pieces of a previous pack of `tree` that a re-pack of the tree as it
// is now, with one thread and with three, takes; and checks that the new
// body is a fresh pack's.
std::vector<std::size_t> RepackOver(const ScratchDir& dir, const std::string& previous_pack) {
  const Bytes fresh = BodyOf(PackTree(dir.path("res"), 1));
  std::vector<std::size_t> reused;
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    PreviousPack previous = PreviousPack::Open(dir.path(previous_pack));
    EXPECT_TRUE(BodyOf(PackTree(dir.path("res"), threads, &previous)) == fresh);
    reused.push_back(previous.reused_pieces());
  }
  return reused;
}

// A pack file held in memory that someone writes over while it is read:
// every byte of its entries' data reads differently from its second read
// on. Reads may come from several threads at once.
class OverwrittenOnceRead : public core::IReaderAt {
 public:
  explicit OverwrittenOnceRead(Bytes pack) : bytes_(std::move(pack)), changes_(bytes_.size()) {
    const Bytes body = BodyOf(bytes_);
    for (const zip_test::CentralHeader& entry : zip_test::ParseBody(body).directory) {
      const std::size_t data = DataOffset(bytes_, entry.name);
      std::fill_n(changes_.begin() + static_cast<std::ptrdiff_t>(data), entry.compressed, true);
    }
  }

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    std::lock_guard lock(mutex_);
    const auto at = static_cast<std::size_t>(std::clamp<std::int64_t>(
        offset, 0, static_cast<std::int64_t>(bytes_.size())));
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at);
    std::memcpy(buffer.data(), bytes_.data() + at, n);
    for (std::size_t i = at; i < at + n; ++i) {
      if (changes_[i]) bytes_[i] ^= 0x5A;
      changes_[i] = false;
    }
    return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
  }

  std::int64_t size() const { return static_cast<std::int64_t>(bytes_.size()); }

 private:
  std::mutex mutex_;
  Bytes bytes_;
  std::vector<bool> changes_;  // bytes not yet changed that change once read
};

TEST(RepackProof, APreviousPackWrittenOverWhileItIsReadLendsOnlyWhatWasProven) {
  ScratchDir dir;
  Tree tree;
  for (int i = 0; i < 24; ++i) {
    tree["\\f" + std::to_string(i)] = SampleData(20000, static_cast<unsigned>(i));
  }
  WriteTree(dir, "res", tree);
  const Bytes previous_bytes = PackTree(dir.path("res"), 2);
  const Bytes fresh = BodyOf(PackTree(dir.path("res"), 1));
  for (const unsigned threads : {1u, 3u}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    auto file = std::make_unique<OverwrittenOnceRead>(previous_bytes);
    const std::int64_t size = file->size();
    PreviousPack previous = PreviousPack::Open(std::move(file), size);
    ASSERT_TRUE(previous.is_open());
    EXPECT_TRUE(BodyOf(PackTree(dir.path("res"), threads, &previous)) == fresh);
    // With one thread the sample reads its entries before the walk, and
    // those read once since are taken. With more, the sample runs beside
    // the walk and may come second: it then sees other bytes for the same
    // content and rules the previous pack out.
    if (threads == 1) {
      EXPECT_GT(previous.reused_pieces(), 0u);
    }
  }
}

TEST(RepackProof, AFileChangedInOnePieceTakesThePiecesBeforeItAndIsCompressedFromThere) {
  const Bytes big = SampleData(2 * kChunkSize + 777, 11);  // three pieces
  for (const std::size_t piece : {0u, 1u, 2u}) {
    SCOPED_TRACE("a byte changed in piece " + std::to_string(piece));
    ScratchDir dir;
    WriteTree(dir, "res", SmallFilesAnd(big));
    WriteBytes(dir.native("previous.pak"), PackTree(dir.path("res"), 2));
    Bytes changed = big;
    changed[piece * kChunkSize + 500] ^= 0x20;
    RewriteKeepingTime(dir, "res\\big.bin", changed);
    const std::size_t expected = kSmallFiles + piece;
    EXPECT_EQ(RepackOver(dir, "previous.pak"), std::vector<std::size_t>(2, expected));
  }
}

// One Deflate stream of `content` at level 9 with a sync flush after every
// half piece: its marks are where no piece ends.
Bytes SyncedEveryHalfPiece(const Bytes& content) {
  return zip_test::RawDeflate(content, 9, 9, kChunkSize / 2);
}

Bytes OneStream(const Bytes& content) {
  zip_test::MemorySink sink;
  deflate::DeflateCompressor compressor;
  EXPECT_FALSE(compressor.Write(content, sink));
  EXPECT_FALSE(compressor.Finish(sink));
  return sink.bytes;
}

struct UndelimitedCase {
  const char* name;
  Bytes big;
  std::function<Bytes(const Bytes&)> encode;
  std::size_t reused;
};

TEST(RepackProof, DataWhosePiecesCannotBeFoundIsCompressedFromWhereTheyAreLost) {
  // Random bytes are stored as they are, so the planted ones show in the
  // data: a sync mark and a block, in the middle of the second piece.
  Bytes planted = RandomData(3 * kChunkSize, 12);
  const Bytes mark_and_block = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'};
  std::copy(mark_and_block.begin(), mark_and_block.end(), planted.begin() + kChunkSize + 100000);
  const Bytes text = SampleData(2 * kChunkSize + 99, 13);
  const UndelimitedCase cases[] = {
      {"one stream without sync flushes", text, OneStream, kSmallFiles},
      {"sync flushes where no piece ends", text, SyncedEveryHalfPiece, kSmallFiles},
      {"a sync mark and a block inside a piece", planted, OwnData, kSmallFiles + 1},
  };
  for (const UndelimitedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteTree(dir, "res", SmallFilesAnd(c.big));
    std::vector<CraftedEntry> entries{{"\\big.bin", "res\\big.bin", c.encode}};
    for (std::size_t i = 0; i < kSmallFiles; ++i) {
      const std::string name = "\\s" + std::to_string(i) + ".txt";
      entries.push_back({name, "res" + name});
    }
    WriteCraftedPack(dir, entries, "previous.pak");
    EXPECT_EQ(RepackOver(dir, "previous.pak"), std::vector<std::size_t>(2, c.reused));
  }
}

// An output that calls `on_write` on its first write. The packer's output
// buffer passes on nothing before it is full, so with one thread and a
// first file whose first piece is larger than the buffer, that is when the
// piece is taken: after its proof, before the next piece's.
class CallsOnFirstWrite : public zip_test::MemorySink {
 public:
  explicit CallsOnFirstWrite(std::function<void()> on_write) : on_write_(std::move(on_write)) {}

  core::IoResult Write(core::ByteView data) override {
    if (on_write_) std::exchange(on_write_, nullptr)();
    return MemorySink::Write(data);
  }

 private:
  std::function<void()> on_write_;
};

TEST(RepackProof, APieceJoinsTheOneBeforeOnlyWhereItsWindowIsWhatThatOneDecodedTo) {
  // Random bytes whose second piece begins with the last 16 KiB of the
  // first again, which its data refers back to. Rewritten between the
  // reads of the two pieces, with one byte changed in both places, the file
  // still proves piece by piece: the second piece's proof takes the new
  // bytes before it as its window. But the stream decodes the second piece
  // after the first as it was read, so the second piece does not join.
  const std::size_t repeated = 16 * 1024;
  Bytes before = RandomData(3 * kChunkSize, 14);
  std::copy_n(before.begin() + kChunkSize - repeated, repeated, before.begin() + kChunkSize);
  Bytes after = before;
  after[kChunkSize - repeated + 5] ^= 0x20;
  after[kChunkSize + 5] ^= 0x20;

  ScratchDir dir;
  WriteTree(dir, "res", SmallFilesAnd(before));
  WriteBytes(dir.native("previous.pak"), PackTree(dir.path("res"), 2));
  PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
  CallsOnFirstWrite out([&] { RewriteKeepingTime(dir, "res\\big.bin", after); });
  ASSERT_FALSE(Pack(dir.path("res"), out, {}, 1, &previous));
  const Bytes body = BodyOf(out.bytes);
  // The first piece, then the file as it was compressed afterwards.
  EXPECT_EQ(previous.reused_pieces(), kSmallFiles + 1);
  Bytes expected(before.begin(), before.begin() + kChunkSize);
  expected.insert(expected.end(), after.begin() + kChunkSize, after.end());
  const zip_test::CentralHeader entry = zip_test::ParseBody(body).directory.front();
  ASSERT_EQ(entry.name, "\\big.bin");
  const zip_test::LocalHeader local = zip_test::ParseLocal(core::ByteView(body).subspan(entry.offset));
  EXPECT_TRUE(zip_test::Inflate(core::ByteView(body).subspan(entry.offset + local.size,
                                                             entry.compressed)) == expected);
  EXPECT_EQ(entry.crc, zip_test::Crc(expected));
}

TEST(RepackProof, AFileThatShrinksBelowThePiecesTakenEndsTheRunWithItsError) {
  // Cut short once the first piece is taken, the file can no longer give
  // the rest of the entry. Random bytes, so that the first piece is larger
  // than the output's buffer.
  const Bytes big = RandomData(3 * kChunkSize, 15);
  ScratchDir dir;
  WriteTree(dir, "res", SmallFilesAnd(big));
  WriteBytes(dir.native("previous.pak"), PackTree(dir.path("res"), 2));
  PreviousPack previous = PreviousPack::Open(dir.path("previous.pak"));
  CallsOnFirstWrite out([&] {
    RewriteKeepingTime(dir, "res\\big.bin", Bytes(big.begin(), big.begin() + kChunkSize / 2));
  });
  EXPECT_EQ(Pack(dir.path("res"), out, {}, 1, &previous).message(),
            "read " + dir.path("res\\big.bin") + ": file shrank while it was read");
}

}  // namespace
}  // namespace vorna::res::pack