#include "res/deflate/chunk_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>

#include "res/deflate/deflate_compressor.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::deflate {
namespace {

using zip_test::Bytes;
using zip_test::Crc;
using zip_test::Inflate;
using zip_test::MemorySink;
using zip_test::SampleData;

// Random blocks, each repeated right after itself. The block length does not
// divide kChunkSize, so pairs straddle piece boundaries and matches reach
// back across them.
Bytes RepeatingRandomBlocks(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data;
  data.reserve(size);
  while (data.size() < size) {
    Bytes block(6000);
    for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
    for (int copy = 0; copy < 2; ++copy) data.insert(data.end(), block.begin(), block.end());
  }
  data.resize(size);
  return data;
}

// The file's data cut into pieces and compressed piece by piece, as the
// pipeline does, joined in order.
struct Joined {
  Bytes stream;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

Joined CompressInPieces(core::ByteView data) {
  Joined joined;
  std::size_t start = 0;
  do {
    const std::size_t length = std::min(kChunkSize, data.size() - start);
    const bool last = start + length == data.size();
    const std::size_t history = std::min(start, kDictionarySize);
    const DeflatedChunk chunk = DeflateChunk(data.subspan(start, length),
                                             data.subspan(start - history, history), last);
    EXPECT_EQ(chunk.input_size, length);
    joined.stream.insert(joined.stream.end(), chunk.bytes.begin(), chunk.bytes.end());
    joined.crc = CombineCrc(joined.crc, chunk.crc, chunk.input_size);
    joined.size += chunk.input_size;
    start += length;
  } while (start < data.size());
  return joined;
}

Bytes CompressWhole(core::ByteView data) {
  DeflateCompressor compressor;
  MemorySink sink;
  EXPECT_FALSE(compressor.Write(data, sink));
  EXPECT_FALSE(compressor.Finish(sink));
  return sink.bytes;
}

TEST(DeflateChunk, OnePieceIsExactlyWhatTheStreamingCompressorWrites) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{70000}, kChunkSize}) {
    const Bytes data = SampleData(size, 3);
    const DeflatedChunk chunk = DeflateChunk(data, {}, true);
    EXPECT_EQ(chunk.bytes, CompressWhole(data)) << size << " bytes";
    EXPECT_EQ(chunk.crc, Crc(data));
    EXPECT_EQ(chunk.input_size, size);
  }
}

// The caller's buffer is the one the output lands in: a buffer made on the
// caller's thread stays the caller's, whatever thread compresses into it.
TEST(DeflateChunk, WritesIntoTheBufferItIsGiven) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{70000}, kChunkSize}) {
    const Bytes data = SampleData(size, 5);
    Bytes output(DeflatedRoom(size));
    const std::uint8_t* const storage = output.data();
    const DeflatedChunk chunk = DeflateChunk(data, {}, true, std::move(output));
    EXPECT_EQ(chunk.bytes.data(), storage) << size << " bytes";
    EXPECT_EQ(chunk.bytes, CompressWhole(data)) << size << " bytes";
  }
}

TEST(DeflateChunk, PiecesJoinIntoOneStreamOfTheWholeData) {
  const std::size_t sizes[] = {kChunkSize + 1, 2 * kChunkSize, 3 * kChunkSize + kChunkSize / 2};
  for (const std::size_t size : sizes) {
    Bytes data = RepeatingRandomBlocks(size, 11);
    // A stretch of easy text too, so blocks of both kinds meet at boundaries.
    const Bytes text = SampleData(size / 3, 12);
    std::copy(text.begin(), text.end(), data.begin() + static_cast<std::ptrdiff_t>(size / 3));

    const Joined joined = CompressInPieces(data);
    EXPECT_EQ(Inflate(joined.stream), data) << size << " bytes";
    EXPECT_EQ(joined.crc, Crc(data));
    EXPECT_EQ(joined.size, size);
    // The history carried across boundaries keeps the cost of a cut to a
    // block restart, far below the kilobytes of lost matches without it.
    const std::size_t cuts = (size - 1) / kChunkSize;
    EXPECT_LT(joined.stream.size(), CompressWhole(data).size() + cuts * 1024) << size << " bytes";
  }
}

TEST(DeflateChunk, OnlyTheLastPieceEndsTheStream) {
  const Bytes data = SampleData(1000, 4);
  const DeflatedChunk middle = DeflateChunk(data, {}, false);
  // A sync flush ends on a byte boundary with an empty stored block.
  ASSERT_GE(middle.bytes.size(), 4u);
  EXPECT_EQ(Bytes(middle.bytes.end() - 4, middle.bytes.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes out(2000);
  stream.next_in = const_cast<Bytef*>(middle.bytes.data());
  stream.avail_in = static_cast<uInt>(middle.bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_SYNC_FLUSH), Z_OK) << "a middle piece has no final block";
  EXPECT_EQ(stream.total_out, data.size());
  EXPECT_EQ(stream.avail_in, 0u);
  inflateEnd(&stream);
}

TEST(DeflateChunk, UsesTheDictionaryAsHistory) {
  const Bytes history = RepeatingRandomBlocks(kDictionarySize, 21);
  // The second half of the history again: random bytes that only the
  // history can make cheap.
  const core::ByteView input = core::ByteView(history).last(kDictionarySize / 2);
  const DeflatedChunk with = DeflateChunk(input, history, true);
  const DeflatedChunk without = DeflateChunk(input, {}, true);
  EXPECT_LT(with.bytes.size(), 512u);
  EXPECT_GT(without.bytes.size(), input.size() / 4);

  z_stream stream{};
  ASSERT_EQ(inflateInit2(&stream, -15), Z_OK);
  ASSERT_EQ(inflateSetDictionary(&stream, history.data(), static_cast<uInt>(history.size())), Z_OK);
  Bytes out(input.size() + 1);
  stream.next_in = const_cast<Bytef*>(with.bytes.data());
  stream.avail_in = static_cast<uInt>(with.bytes.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  inflateEnd(&stream);
  EXPECT_EQ(out, Bytes(input.begin(), input.end()));
}

TEST(CombineCrc, EqualsTheCrcOfTheWholeForAnySplit) {
  const Bytes data = SampleData(5000, 8);
  for (const std::size_t split : {0, 1, 2500, 4999, 5000}) {
    const core::ByteView all(data);
    EXPECT_EQ(CombineCrc(Crc(all.first(split)), Crc(all.subspan(split)), data.size() - split),
              Crc(data))
        << "split at " << split;
  }
}

TEST(CombineCrc, HandlesSecondPartsBeyondTwoGibibytes) {
  if (sizeof(z_off_t) < 8) GTEST_SKIP() << "zlib cannot give the reference value here";
  const std::uint32_t first = 0x12345678, second = 0x9ABCDEF0;
  for (const std::uint64_t length : {std::uint64_t{1} << 31, (std::uint64_t{5} << 30) + 3}) {
    const uLong reference = crc32_combine(first, second, static_cast<z_off_t>(length));
    EXPECT_EQ(CombineCrc(first, second, length), reference) << length;
  }
}

}  // namespace
}  // namespace vorna::res::deflate