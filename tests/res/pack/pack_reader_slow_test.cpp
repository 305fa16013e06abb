// The reader keeps its memory bounded: an entry over 4 GiB read through its
// stream, and an entry whose directory claims far more than its data holds
// read whole.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>

#include "res/pack/pack_reader.h"
#include "res/pack/pack_test_util.h"
#include "res/pack/packer.h"
#include "res/zip/zip_test_util.h"
#include "support/scratch.h"

namespace res::pack {
namespace {

using pack_test::Bytes;

constexpr long kPeakLimitKiB = 64 * 1024;

long PeakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(PackReaderSlow, StreamsAnEntryOverFourGibibytesInBoundedMemory) {
  constexpr std::uint64_t kSize = (std::uint64_t{4} << 30) + 1;
  vorna_test::ScratchDir scratch;
  scratch.WriteFile("res\\big.bin", "");
  std::filesystem::resize_file(scratch.native("res/big.bin"), kSize);
  // Zeros compress about a thousandfold: the whole pack fits in memory.
  zip_test::MemorySink out;
  const core::Error pack_error = Pack(scratch.path("res"), out, {});
  ASSERT_FALSE(pack_error) << pack_error.message();

  auto [reader, error] = PackReader::OpenMemory(out.bytes);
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

}  // namespace
}  // namespace res::pack
