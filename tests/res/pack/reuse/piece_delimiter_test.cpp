#include "res/pack/reuse/piece_delimiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "res/deflate/chunk_deflate.h"
#include "res/deflate/deflate_compressor.h"
#include "res/pack/reuse/repack_fixture.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using deflate::kChunkSize;
using namespace repack_test;
using zip_test::SampleData;

// Entry data lies this far into the bodies below, after other bytes.
constexpr std::size_t kDataOffset = 100;

test::MemorySource BodyWith(const Bytes& data) {
  Bytes body(kDataOffset + data.size(), 0xAA);
  std::copy(data.begin(), data.end(), body.begin() + kDataOffset);
  return test::MemorySource(std::move(body));
}

PreviousEntry EntryOf(const Bytes& content, const Bytes& data) {
  return {kDataOffset, data.size(), content.size(), zip_test::Crc(content)};
}

// Where `needle` first occurs in `haystack`, or haystack.size().
std::size_t Find(const Bytes& haystack, const Bytes& needle) {
  return static_cast<std::size_t>(
      std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) -
      haystack.begin());
}

// Random bytes of three pieces, which this packer stores as they are, with
// `planted` in the middle one: a sync mark and what follows it, inside a
// piece.
Bytes RandomWithPlanted(const Bytes& planted) {
  Bytes content = RandomData(3 * kChunkSize, 5);
  std::copy(planted.begin(), planted.end(), content.begin() + kChunkSize + 100000);
  return content;
}

struct DelimitCase {
  const char* name;
  Bytes content;
};

TEST(PieceDelimiter, FindsEveryPieceOfThisPackersData) {
  // 00 | 00 00 FF FF | FF: a mark, but no block begins with type 3.
  const Bytes bad_type = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  // E0 | 00 00 FF FF | a stored block: its header byte is not a sync
  // flush's.
  const Bytes high_bits = {0xE0, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'};
  const DelimitCase cases[] = {
      {"text of three pieces and a part", SampleData(3 * kChunkSize + 1000, 1)},
      {"random bytes, stored", RandomData(2 * kChunkSize + 5, 2)},
      {"zeros, a few bytes a piece", Bytes(4 * kChunkSize, 0)},
      {"exactly two pieces", SampleData(2 * kChunkSize, 3)},
      {"one piece", SampleData(1000, 4)},
      {"nothing", {}},
      {"a mark inside a piece before a bad block type", RandomWithPlanted(bad_type)},
      {"a mark inside a piece after other header bits", RandomWithPlanted(high_bits)},
  };
  for (const DelimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Bytes> pieces = OwnPieces(c.content);
    const Bytes data = OwnData(c.content);
    test::MemorySource body = BodyWith(data);
    PieceDelimiter delimiter(body, EntryOf(c.content, data));
    std::uint64_t data_offset = kDataOffset;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      SCOPED_TRACE("piece " + std::to_string(i));
      EXPECT_EQ(delimiter.next_content_offset(), i * kChunkSize);
      const std::optional<PieceSpan> span = delimiter.Next();
      ASSERT_TRUE(span);
      EXPECT_EQ(span->data_offset, data_offset);
      EXPECT_EQ(span->data_size, pieces[i].size());
      EXPECT_EQ(span->content_offset, i * kChunkSize);
      EXPECT_EQ(span->content_size, std::min(kChunkSize, c.content.size() - i * kChunkSize));
      EXPECT_EQ(span->last, i + 1 == pieces.size());
      data_offset += pieces[i].size();
    }
  }
}

TEST(PieceDelimiter, ASyncMarkFollowedByABlockMisleadsItUntilTheProof) {
  // 00 | 00 00 FF FF | a final stored block of one byte: just what a piece's
  // end looks like. Only the proof, which decodes the piece to its size,
  // can tell.
  const Bytes planted = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0x01, 0x01, 0x00, 0xFE, 0xFF, 'x'};
  const Bytes content = RandomWithPlanted(planted);
  const std::vector<Bytes> pieces = OwnPieces(content);
  const Bytes data = OwnData(content);
  const std::size_t planted_at = Find(data, planted);
  ASSERT_LT(planted_at, data.size()) << "the planted bytes are not stored as they are";
  test::MemorySource body = BodyWith(data);
  PieceDelimiter delimiter(body, EntryOf(content, data));
  ASSERT_EQ(delimiter.Next()->data_size, pieces[0].size());
  EXPECT_EQ(delimiter.Next()->data_size, planted_at + 5 - pieces[0].size());
}

TEST(PieceDelimiter, GivesNothingWherePiecesCannotBeFound) {
  const Bytes content = SampleData(3 * kChunkSize, 6);
  {
    SCOPED_TRACE("one stream without sync flushes");
    zip_test::MemorySink sink;
    deflate::DeflateCompressor compressor;
    ASSERT_FALSE(compressor.Write(content, sink));
    ASSERT_FALSE(compressor.Finish(sink));
    test::MemorySource body = BodyWith(sink.bytes);
    PieceDelimiter delimiter(body, EntryOf(content, sink.bytes));
    EXPECT_FALSE(delimiter.Next());
  }
  const Bytes data = OwnData(content);
  const std::vector<Bytes> pieces = OwnPieces(content);
  {
    SCOPED_TRACE("a last piece larger than any encoder makes");
    Bytes padded = data;
    padded.resize(data.size() + static_cast<std::size_t>(MaxPieceData(kChunkSize)), 0);
    test::MemorySource body = BodyWith(padded);
    PieceDelimiter delimiter(body, EntryOf(content, padded));
    ASSERT_TRUE(delimiter.Next());
    ASSERT_TRUE(delimiter.Next());
    EXPECT_FALSE(delimiter.Next());
  }
  {
    SCOPED_TRACE("data that cannot be read");
    Bytes cut = data;
    cut.resize(pieces[0].size() / 2);
    test::MemorySource body = BodyWith(cut);
    PieceDelimiter delimiter(body, EntryOf(content, data));
    EXPECT_FALSE(delimiter.Next());
  }
}

}  // namespace
}  // namespace vorna::res::pack