// A pack of a file over 4 GiB: it takes the zip64 sizes, its many pieces
// decode as one stream, and memory stays flat while it is made and while
// PackReader streams it back. PackReader also reads an entry whose directory
// claims far more than its data holds without taking that memory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "vorna-pack/pack_reader.h"
#include "res/pack/pack_test_util.h"
#include "res/pack/write/packer.h"
#include "support/scratch.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::pack {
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

// The pack of one file, \\big.bin, of kSize zeros. Zeros compress about a
// thousandfold: the whole pack fits in memory.
Bytes PackOfZeros() {
  test::ScratchDir scratch;
  scratch.WriteFile("res\\big.bin", "");
  std::filesystem::resize_file(scratch.native("res/big.bin"), kSize);
  zip_test::MemorySink out;
  const core::Error error = Pack(scratch.path("res"), out, {});
  EXPECT_FALSE(error) << error.message();
  return std::move(out.bytes);
}

TEST(PackSlow, FileOverFourGibibytesInBoundedMemory) {
  const Bytes pack = PackOfZeros();
  ASSERT_FALSE(HasFailure());
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);

  const Bytes body(pack.begin() + kFrameHead, pack.end() - 8);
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

TEST(PackReaderSlow, StreamsAnEntryOverFourGibibytesInBoundedMemory) {
  const Bytes pack = PackOfZeros();
  ASSERT_FALSE(HasFailure());
  auto [reader, error] = PackReader::OpenMemory(pack);
  ASSERT_FALSE(error) << error.message();
  auto [index, find_error] = reader.Find("big.bin");
  ASSERT_FALSE(find_error) << find_error.message();
  EXPECT_EQ(reader.entry(index).size, kSize);
  auto [stream, open_error] = reader.OpenEntry(index);
  ASSERT_FALSE(open_error) << open_error.message();

  Bytes piece(1 << 20);
  std::uint64_t total = 0;
  bool all_zero = true;
  core::IoResult read;
  do {
    read = stream->Read(piece);
    total += read.count;
    all_zero = all_zero && std::all_of(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read.count),
                                       [](std::uint8_t b) { return b == 0; });
  } while (!read.error);
  EXPECT_TRUE(read.error.is_eof()) << read.error.message();
  EXPECT_EQ(total, kSize);
  EXPECT_TRUE(all_zero);
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);
}

TEST(PackReaderSlow, ReservesNoMoreThanTheEntrysDataProves) {
  // The directory claims 4 GiB for an entry of a few bytes: reading it whole
  // fails as unpacking does, without taking that memory first.
  Bytes body = pack_test::WriterBody({{"\\small.txt", "a few bytes"}});
  const std::size_t size_field = zip_test::CentralHeaderOffset(body, 0) + 24;
  for (int i = 0; i < 4; ++i) body[size_field + i] = 0xFF;
  body[size_field] = 0xF0;
  const Bytes pack = pack_test::Frame(pack_test::kVersion, body);
  auto [reader, error] = PackReader::OpenMemory(pack);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(reader.entry(0).size, 0xFFFFFFF0u);
  const core::Error read_error = reader.Read(0).error;
  EXPECT_EQ(read_error.message(), "unexpected EOF");
  EXPECT_EQ(read_error.code(), core::ErrorCode::damaged);
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);
}

TEST(PackReaderSlow, GarbageClaimingAGibibyteFailsInLittleMemory) {
  // A pack of about 1 MiB whose one entry claims 1 GiB and holds garbage:
  // reading it whole fails with its data's error, and memory follows the
  // data, not the claim.
  std::mt19937 random(30);
  Bytes noise(1 << 20);
  for (std::uint8_t& byte : noise) byte = static_cast<std::uint8_t>(random());
  Bytes body = pack_test::WriterBody({{"\\garbage.bin", std::string(noise.begin(), noise.end())}});
  const std::size_t central = zip_test::CentralHeaderOffset(body, 0);
  const zip_test::CentralHeader header = zip_test::ParseCentral(core::ByteView(body).subspan(central));
  const zip_test::LocalHeader local = zip_test::ParseLocal(core::ByteView(body).subspan(header.offset));
  body[header.offset + local.size] = 0x07;  // a reserved block type
  constexpr std::uint32_t kGibibyte = 1u << 30;
  for (int i = 0; i < 4; ++i) body[central + 24 + i] = static_cast<std::uint8_t>(kGibibyte >> (8 * i));
  const Bytes pack = pack_test::Frame(pack_test::kVersion, body);
  ASSERT_LT(pack.size(), 1100u * 1024);

  auto [reader, error] = PackReader::OpenMemory(pack);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(reader.entry(0).size, kGibibyte);
  const core::Error read_error = reader.Read(0).error;
  EXPECT_EQ(read_error.message(), "flate: corrupt input before offset 1");
  EXPECT_EQ(read_error.code(), core::ErrorCode::damaged);
  EXPECT_LT(PeakResidentKiB(), kPeakLimitKiB);
}

}  // namespace
}  // namespace vorna::res::pack
