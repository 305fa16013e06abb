#include "res/pack/reuse/piece_proof.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "res/deflate/chunk_deflate.h"
#include "res/pack/reuse/repack_fixture.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using deflate::kChunkSize;
using deflate::kDictionarySize;
using namespace repack_test;
using zip_test::SampleData;

// Three pieces and a part of text that refers back across pieces, the data
// this packer makes of it, and the span of each piece in that data.
struct Piecewise {
  Bytes content = SampleData(3 * kChunkSize + 5000, 7);
  Bytes data = OwnData(content);
  std::vector<PieceSpan> spans;

  Piecewise() {
    std::uint64_t data_offset = 0;
    std::uint64_t content_offset = 0;
    const std::vector<Bytes> pieces = OwnPieces(content);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const std::uint64_t size = std::min<std::uint64_t>(kChunkSize, content.size() - content_offset);
      spans.push_back({data_offset, pieces[i].size(), content_offset, size, i + 1 == pieces.size()});
      data_offset += pieces[i].size();
      content_offset += size;
    }
  }

  Bytes Part(std::uint64_t from, std::uint64_t size) const {
    return Bytes(content.begin() + static_cast<std::ptrdiff_t>(from),
                 content.begin() + static_cast<std::ptrdiff_t>(from + size));
  }
};

// An offset or size in a span, which tests keep small, as an index.
std::size_t At(std::uint64_t offset) { return static_cast<std::size_t>(offset); }

struct ProofCase {
  const char* name;
  std::size_t piece;
  // Changes the span, the file's content or the data before the proof.
  std::function<void(PieceSpan&, Bytes& file, Bytes& data)> change;
};

TEST(ProvePiece, ProvesEachPieceOfThisPackersDataAgainstTheFile) {
  const Piecewise piecewise;
  for (std::size_t piece = 0; piece < piecewise.spans.size(); ++piece) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    test::ScratchDir dir;
    dir.WriteFile("file", Text(piecewise.content));
    test::MemorySource body(piecewise.data);
    const PieceSpan& span = piecewise.spans[piece];
    const PieceProof proof = ProvePiece(body, span, dir.path("file"));
    ASSERT_TRUE(proof.proven);
    EXPECT_EQ(proof.data, Bytes(piecewise.data.begin() + static_cast<std::ptrdiff_t>(span.data_offset),
                                piecewise.data.begin() +
                                    static_cast<std::ptrdiff_t>(span.data_offset + span.data_size)));
    EXPECT_EQ(proof.crc, zip_test::Crc(piecewise.Part(span.content_offset, span.content_size)));
    const std::uint64_t history = std::min<std::uint64_t>(span.content_offset, kDictionarySize);
    EXPECT_EQ(proof.history, piecewise.Part(span.content_offset - history, history));
    const std::uint64_t tail = span.last ? 0 : kDictionarySize;
    EXPECT_EQ(proof.tail, piecewise.Part(span.content_offset + span.content_size - tail, tail));
  }
}

TEST(ProvePiece, LeavesUnprovenWhatDoesNotDecodeToExactlyThePiece) {
  const ProofCase cases[] = {
      {"data that ends a byte early", 1, [](PieceSpan& span, Bytes&, Bytes&) { --span.data_size; }},
      {"data that runs a byte into the next piece", 1,
       [](PieceSpan& span, Bytes&, Bytes&) { ++span.data_size; }},
      {"a middle piece taken for the last", 1, [](PieceSpan& span, Bytes&, Bytes&) { span.last = true; }},
      {"the last piece taken for a middle one", 3,
       [](PieceSpan& span, Bytes&, Bytes&) { span.last = false; }},
      {"a piece taken for a longer one", 3, [](PieceSpan& span, Bytes&, Bytes&) { ++span.content_size; }},
      {"a byte of the piece changed in the file", 1,
       [](PieceSpan& span, Bytes& file, Bytes&) { file[At(span.content_offset + 500000)] ^= 1; }},
      {"a file that ends inside the piece", 1,
       [](PieceSpan& span, Bytes& file, Bytes&) { file.resize(At(span.content_offset + 1000)); }},
      {"a file that goes on after the last piece", 3,
       [](PieceSpan&, Bytes& file, Bytes&) { file.push_back('x'); }},
      {"damaged data", 2,
       [](PieceSpan& span, Bytes&, Bytes& data) { data[At(span.data_offset + span.data_size / 2)] ^= 0x40; }},
      {"more data than any encoder makes of the piece", 1,
       [](PieceSpan& span, Bytes&, Bytes& data) {
         data.resize(At(span.data_offset + MaxPieceData(span.content_size) + 1));
         span.data_size = MaxPieceData(span.content_size) + 1;
       }},
  };
  const Piecewise piecewise;
  for (const ProofCase& c : cases) {
    SCOPED_TRACE(c.name);
    PieceSpan span = piecewise.spans[c.piece];
    Bytes file = piecewise.content;
    Bytes data = piecewise.data;
    c.change(span, file, data);
    test::ScratchDir dir;
    dir.WriteFile("file", Text(file));
    test::MemorySource body(data);
    const PieceProof proof = ProvePiece(body, span, dir.path("file"));
    EXPECT_FALSE(proof.proven);
    EXPECT_TRUE(proof.data.empty());
  }
  {
    SCOPED_TRACE("a file that cannot be opened");
    test::ScratchDir dir;
    test::MemorySource body(piecewise.data);
    EXPECT_FALSE(ProvePiece(body, piecewise.spans[0], dir.path("missing")).proven);
  }
}

}  // namespace
}  // namespace vorna::res::pack