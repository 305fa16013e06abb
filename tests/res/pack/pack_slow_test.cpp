// A pack of a file over 4 GiB: it takes the zip64 sizes, its many pieces
// decode as one stream, and memory stays flat while it is made.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "res/pack/packer.h"
#include "support/scratch.h"
#include "res/zip/zip_test_util.h"

namespace res::pack {
namespace {

using zip_test::Bytes;

constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 1;
constexpr long kPeakLimitKiB = 64 * 1024;
constexpr std::size_t kFrameHead = 17 + 8;

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

std::uint32_t CrcOfZeros(std::uint64_t size) {
  const Bytes zeros(1 << 20);
  uLong crc = 0;
  for (std::uint64_t left = size; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    crc = crc32_z(crc, zeros.data(), n);
    left -= n;
  }
  return static_cast<std::uint32_t>(crc);
}

struct Inflated {
  std::uint64_t size = 0;
  bool all_zero = true;
  bool ended = false;
};

// Inflates without keeping the output.
Inflated InflateCounting(core::ByteView raw_deflate) {
  Inflated result;
  z_stream stream{};
  EXPECT_EQ(inflateInit2(&stream, -15), Z_OK);
  Bytes buffer(1 << 20);
  stream.next_in = const_cast<Bytef*>(raw_deflate.data());
  stream.avail_in = static_cast<uInt>(raw_deflate.size());
  int code = Z_OK;
  while (code == Z_OK) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = buffer.size() - stream.avail_out;
    result.size += produced;
    result.all_zero = result.all_zero && std::all_of(buffer.begin(), buffer.begin() + produced,
                                                     [](std::uint8_t b) { return b == 0; });
  }
  result.ended = code == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  return result;
}

TEST(PackSlow, FileOverFourGibibytesInBoundedMemory) {
  vorna_test::ScratchDir scratch;
  scratch.WriteFile("res\\big.bin", "");
  std::filesystem::resize_file(scratch.native("res/big.bin"), kSize);

  // Zeros compress about a thousandfold: the whole pack fits in memory.
  zip_test::MemorySink out;
  const core::Error error = Pack(scratch.path("res"), out, {});
  ASSERT_FALSE(error) << error.message();
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);

  const Bytes body(out.bytes.begin() + kFrameHead, out.bytes.end() - 8);
  const zip_test::Body parsed = zip_test::ParseBody(body);
  ASSERT_EQ(parsed.directory.size(), 1u);
  const zip_test::CentralHeader& entry = parsed.directory[0];
  const zip_test::Zip64Field sizes = zip_test::ParseZip64Field(entry);
  EXPECT_EQ(entry.name, "\\big.bin");
  EXPECT_EQ(sizes.uncompressed, kSize);
  EXPECT_EQ(entry.crc, CrcOfZeros(kSize));

  const core::ByteView all(body);
  const zip_test::LocalHeader local = zip_test::ParseLocal(all.subspan(entry.offset));
  const Inflated data = InflateCounting(all.subspan(entry.offset + local.size, static_cast<std::size_t>(sizes.compressed)));
  EXPECT_TRUE(data.ended) << "one stream, one final block at its end";
  EXPECT_EQ(data.size, kSize);
  EXPECT_TRUE(data.all_zero);
}

}  // namespace
}  // namespace res::pack
