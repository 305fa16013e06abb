#include "res/deflate/raw_inflater.h"

#include <gtest/gtest.h>

#include <vector>

#include "res/deflate/chunk_deflate.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::deflate {
namespace {

using zip_test::Bytes;
using zip_test::SampleData;

// Decodes all of `input` in steps of at most `room` bytes of output and
// gives what came out and how the last step ended.
struct Decoded {
  Bytes bytes;
  InflateStatus status = InflateStatus::progress;
};
Decoded DecodeAll(RawInflater& inflater, core::ByteView input, std::size_t room = 4096) {
  Decoded decoded;
  inflater.Feed(input);
  Bytes out(room);
  for (;;) {
    const InflateStep step = inflater.Inflate(out);
    decoded.bytes.insert(decoded.bytes.end(), out.begin(),
                         out.begin() + static_cast<std::ptrdiff_t>(step.produced));
    decoded.status = step.status;
    if (step.status != InflateStatus::progress) return decoded;
  }
}

TEST(RawInflater, DecodesAStreamAndLeavesWhatFollowsItsFinalBlock) {
  const Bytes data = SampleData(100'000, 1);
  Bytes stream = zip_test::RawDeflate(data, 9, 9);
  const std::size_t length = stream.size();
  stream.insert(stream.end(), {'n', 'e', 'x', 't'});
  RawInflater inflater;
  for (const std::size_t room : {1, 777, 200'000}) {
    inflater.Restart();
    const Decoded decoded = DecodeAll(inflater, stream, room);
    EXPECT_EQ(decoded.status, InflateStatus::end) << room;
    EXPECT_EQ(decoded.bytes, data) << room;
    EXPECT_EQ(inflater.consumed(), length) << room;
    EXPECT_EQ(inflater.pending(), 4u) << room;
  }
}

TEST(RawInflater, TellsCorruptDataAndHowFarItGot) {
  struct Case {
    const char* what;
    Bytes data;
    std::uint64_t consumed;
    std::size_t decoded;
  };
  const Case cases[] = {
      {"a reserved block type", {0x07, 0, 0, 0}, 1, 0},
      {"a stored length without its complement", {0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e'}, 5, 0},
      // Two bytes stored, then a reserved block type.
      {"good bytes before the fault", {0x00, 0x02, 0x00, 0xFD, 0xFF, 'o', 'k', 0x07}, 8, 2},
  };
  for (const Case& c : cases) {
    RawInflater inflater;
    inflater.Restart();
    const Decoded decoded = DecodeAll(inflater, c.data);
    EXPECT_EQ(decoded.status, InflateStatus::corrupt) << c.what;
    EXPECT_EQ(inflater.consumed(), c.consumed) << c.what;
    EXPECT_EQ(decoded.bytes.size(), c.decoded) << c.what;
  }
}

TEST(RawInflater, StallsWhenTheInputRunsOutAndGoesOnWithMore) {
  const Bytes data = SampleData(50'000, 2);
  const Bytes stream = zip_test::RawDeflate(data, 9, 9);
  const core::ByteView all(stream);
  RawInflater inflater;
  inflater.Restart();
  Decoded first = DecodeAll(inflater, all.first(stream.size() / 2));
  EXPECT_EQ(first.status, InflateStatus::stalled);
  EXPECT_EQ(inflater.pending(), 0u);
  const Decoded rest = DecodeAll(inflater, all.subspan(stream.size() / 2));
  EXPECT_EQ(rest.status, InflateStatus::end);
  first.bytes.insert(first.bytes.end(), rest.bytes.begin(), rest.bytes.end());
  EXPECT_EQ(first.bytes, data);
  EXPECT_EQ(inflater.Inflate({}).status, InflateStatus::stalled) << "no room, no step";
}

TEST(RawInflater, RestartsWithAWindowAndNothingLeftOfTheLastStream) {
  const Bytes history = SampleData(kDictionarySize, 3);
  const core::ByteView input = core::ByteView(history).last(1000);
  const DeflatedChunk piece = DeflateChunk(input, history, true);
  RawInflater inflater;
  inflater.Restart();
  inflater.Feed(Bytes(10, 0xAA));
  inflater.Restart(history);
  EXPECT_EQ(inflater.pending(), 0u);
  EXPECT_EQ(inflater.consumed(), 0u);
  const Decoded decoded = DecodeAll(inflater, piece.bytes);
  EXPECT_EQ(decoded.status, InflateStatus::end);
  EXPECT_EQ(decoded.bytes, Bytes(input.begin(), input.end()));
  // Without the window the piece reaches back before its stream.
  inflater.Restart();
  EXPECT_EQ(DecodeAll(inflater, piece.bytes).status, InflateStatus::corrupt);
}

TEST(RawInflater, StopsAtBlockEndsAndSaysWhereItStands) {
  // A piece that is not the last ends with a sync flush, on a byte
  // boundary and outside any final block.
  const Bytes data = SampleData(3000, 4);
  const DeflatedChunk middle = DeflateChunk(data, {}, false);
  RawInflater inflater;
  inflater.Restart();
  inflater.Feed(middle.bytes);
  Bytes out(10'000);
  std::size_t decoded = 0;
  int block_ends = 0;
  while (inflater.pending() > 0) {
    const InflateStep step = inflater.Inflate(out, InflateStop::at_block_end);
    ASSERT_EQ(step.status, InflateStatus::progress);
    decoded += step.produced;
    block_ends += inflater.position().after_block_end ? 1 : 0;
  }
  EXPECT_EQ(decoded, data.size());
  EXPECT_GE(block_ends, 2) << "the data's block and the empty stored block";
  const BlockPosition end = inflater.position();
  EXPECT_TRUE(end.after_block_end);
  EXPECT_FALSE(end.in_final_block);
  EXPECT_EQ(end.unused_bits, 0);

  const DeflatedChunk last = DeflateChunk(data, {}, true);
  inflater.Restart();
  inflater.Feed(last.bytes);
  // The final block's end is a block end too; the stream ends with the
  // step after it.
  const InflateStep block = inflater.Inflate(out, InflateStop::at_block_end);
  EXPECT_EQ(block.status, InflateStatus::progress);
  EXPECT_EQ(block.produced, data.size());
  EXPECT_TRUE(inflater.position().after_block_end);
  EXPECT_TRUE(inflater.position().in_final_block);
  EXPECT_EQ(inflater.Inflate(out, InflateStop::at_block_end).status, InflateStatus::end);
}

}  // namespace
}  // namespace vorna::res::deflate
