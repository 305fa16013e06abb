#include "res/deflate/deflate_compressor.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "res/zip/zip_test_util.h"

namespace vorna::res::deflate {
namespace {

using Bytes = std::vector<std::uint8_t>;
using zip_test::Inflate;

// Keeps every write, and the size of each.
class CollectingWriter : public core::IWriter {
 public:
  // Accepts everything, so the recorded sizes show exactly how the compressor cuts up its output.
  core::IoResult Write(core::ByteView data) override {
    bytes.insert(bytes.end(), data.begin(), data.end());
    write_sizes.push_back(data.size());
    return {data.size(), {}};
  }
  Bytes bytes;
  std::vector<std::size_t> write_sizes;
};

class FailingWriter : public core::IWriter {
 public:
  core::IoResult Write(core::ByteView) override { return {0, core::Error("write out: no space")}; }
};

// Half random, half repetitive: some output, some real compression.
Bytes SampleData(std::size_t size) {
  // The fixed seed gives the same bytes on each run.
  std::mt19937 random(7);
  Bytes data(size);
  for (std::size_t i = 0; i < size; ++i) {
    // Even positions are noise. Odd ones hold a value that changes only once per 1000 positions,
    // so they compress well.
    data[i] =
        i % 2 == 0 ? static_cast<std::uint8_t>(random()) : static_cast<std::uint8_t>(i / 1000);
  }
  return data;
}

std::uint32_t Crc(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32_z(0, data.data(), data.size()));
}

TEST(DeflateCompressor, RoundTripsThroughRawInflate) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{5000},
                                 3 * DeflateCompressor::kOutputChunk + 17}) {
    // For size 0 the loop below makes no Write at all, and Finish alone has to produce a valid
    // empty stream.
    const Bytes data = SampleData(size);
    DeflateCompressor compressor;
    CollectingWriter out;
    // Fed in uneven pieces, as a file copy would.
    for (std::size_t pos = 0; pos < data.size(); pos += 40000) {
      const std::size_t piece = std::min<std::size_t>(40000, data.size() - pos);
      ASSERT_FALSE(compressor.Write(core::ByteView(data).subspan(pos, piece), out));
    }
    ASSERT_FALSE(compressor.Finish(out));
    EXPECT_EQ(Inflate(out.bytes), data) << size;
    EXPECT_EQ(compressor.crc32(), Crc(data)) << size;
    EXPECT_EQ(compressor.bytes_in(), size);
  }
}

TEST(DeflateCompressor, HandsOutputOnInFullChunks) {
  // The random half cannot shrink, so four chunks of input leave around two chunks of output or
  // more, enough for several writes.
  const Bytes data = SampleData(4 * DeflateCompressor::kOutputChunk);
  DeflateCompressor compressor;
  CollectingWriter out;
  ASSERT_FALSE(compressor.Write(data, out));
  ASSERT_FALSE(compressor.Finish(out));
  ASSERT_GE(out.write_sizes.size(), 2u);
  // The last write is left out because it carries whatever remains and may be short.
  for (std::size_t i = 0; i + 1 < out.write_sizes.size(); ++i) {
    EXPECT_EQ(out.write_sizes[i], DeflateCompressor::kOutputChunk) << "write " << i;
  }
}

TEST(DeflateCompressor, ResetStartsAnIndependentStream) {
  const Bytes first = SampleData(10000);
  const Bytes second = {'a', 'b', 'c'};
  DeflateCompressor compressor;
  CollectingWriter ignored;
  ASSERT_FALSE(compressor.Write(first, ignored));
  ASSERT_FALSE(compressor.Finish(ignored));

  // Without this the second stream would continue the first one's checksum, count and history. The
  // output goes to a new writer, so it must inflate on its own.
  compressor.Reset();
  CollectingWriter out;
  ASSERT_FALSE(compressor.Write(second, out));
  ASSERT_FALSE(compressor.Finish(out));
  EXPECT_EQ(Inflate(out.bytes), second);
  EXPECT_EQ(compressor.crc32(), Crc(second));
  EXPECT_EQ(compressor.bytes_in(), 3u);
}

// No data is written, yet even an empty stream has closing bytes, so Finish must reach the writer
// and pass its error back.
TEST(DeflateCompressor, ReturnsTheWritersError) {
  DeflateCompressor compressor;
  FailingWriter out;
  EXPECT_EQ(compressor.Finish(out).message(), "write out: no space");
}

}  // namespace
}  // namespace vorna::res::deflate