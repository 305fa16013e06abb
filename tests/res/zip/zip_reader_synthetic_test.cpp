#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "core/io/little_endian.h"
#include "res/zip/zip_reader.h"

// An archive made up as it is read: the source holds none of its bytes, so
// that directories as large as the records allow cost the test little more
// than the reader's own memory.

namespace vorna::res::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `entries` empty stored entries named "\e0000000" on, their local headers
// back to back, then the directory, a zip64 end record and locator claiming
// `claimed_count` entries, and the end record.
class SyntheticArchive final : public core::IReaderAt {
 public:
  static constexpr std::size_t kNameLength = 9;
  static constexpr std::uint64_t kLocalSize = 30 + kNameLength;
  static constexpr std::uint64_t kCentralSize = 46 + kNameLength;

  SyntheticArchive(std::uint64_t entries, std::uint64_t claimed_count)
      : entries_(entries), directory_(entries * kLocalSize), tail_(Tail(claimed_count)) {}

  std::int64_t size() const {
    return static_cast<std::int64_t>(directory_ + entries_ * kCentralSize + tail_.size());
  }

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    ++reads;
    const auto at = static_cast<std::uint64_t>(offset);
    const auto total = static_cast<std::uint64_t>(size());
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), total - at));
    for (std::size_t i = 0; i < n; ++i) buffer[i] = ByteAt(at + i);
    return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
  }

  static std::string NameOf(std::uint64_t entry) {
    std::string digits = std::to_string(entry);
    return "\\e" + std::string(kNameLength - 2 - digits.size(), '0') + digits;
  }

  int reads = 0;

 private:
  std::uint8_t ByteAt(std::uint64_t at) {
    if (at < directory_) return RecordByte(at / kLocalSize, at % kLocalSize, false);
    at -= directory_;
    if (at < entries_ * kCentralSize) return RecordByte(at / kCentralSize, at % kCentralSize, true);
    return tail_[static_cast<std::size_t>(at - entries_ * kCentralSize)];
  }

  // Byte `at` of entry `entry`'s local or central header, made once a
  // header as the headers are read front to back.
  std::uint8_t RecordByte(std::uint64_t entry, std::uint64_t at, bool central) {
    Bytes& record = central ? central_ : local_;
    std::uint64_t& made = central ? central_entry_ : local_entry_;
    if (record.empty() || made != entry) {
      core::le::Builder b;
      if (central) {
        b.U32(0x02014B50).U16(45).U16(20).U16(0).U16(0).U16(0).U16(0x0021).U32(0).U32(0).U32(0);
        b.U16(kNameLength).U16(0).U16(0).U16(0).U16(0).U32(0);
        b.U32(static_cast<std::uint32_t>(entry * kLocalSize));
      } else {
        b.U32(0x04034B50).U16(20).U16(0).U16(0).U16(0).U16(0x0021).U32(0).U32(0).U32(0);
        b.U16(kNameLength).U16(0);
      }
      b.Text(NameOf(entry));
      record = b.bytes();
      made = entry;
    }
    return record[static_cast<std::size_t>(at)];
  }

  Bytes Tail(std::uint64_t claimed_count) const {
    const std::uint64_t directory_size = entries_ * kCentralSize;
    const std::uint64_t zip64_end = directory_ + directory_size;
    core::le::Builder b;
    b.U32(0x06064B50).U64(44).U16(45).U16(45).U32(0).U32(0);
    b.U64(claimed_count).U64(claimed_count).U64(directory_size).U64(directory_);
    b.U32(0x07064B50).U32(0).U64(zip64_end).U32(1);
    b.U32(0x06054B50).U16(0).U16(0).U16(0xFFFF).U16(0xFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U16(0);
    return b.bytes();
  }

  std::uint64_t entries_;
  std::uint64_t directory_;  // where the directory starts
  Bytes tail_;
  Bytes local_, central_;
  std::uint64_t local_entry_ = 0, central_entry_ = 0;
};

TEST(ZipReaderSynthetic, TheLargestZip64CountOpensWithTheEntriesThereModulo65536) {
  // 2^64 - 1 claimed, 65,535 present: the counts agree modulo 65,536, and
  // the claim reserves nothing beyond what the directory's bytes hold.
  constexpr std::uint64_t kLargest = 0xFFFF'FFFF'FFFF'FFFF;
  SyntheticArchive archive(65'535, kLargest);
  auto [reader, error] = ZipReader::Open(archive, archive.size());
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(reader.count(), 65'535u);
  EXPECT_LE(archive.reads, 4) << "the end search, the zip64 records and the directory in one read";
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{32'768}, std::size_t{65'534}}) {
    const ZipEntry entry = reader.entry(i);
    EXPECT_EQ(entry.name, SyntheticArchive::NameOf(i));
    EXPECT_EQ(entry.local_header_offset, static_cast<std::int64_t>(i * SyntheticArchive::kLocalSize));
    auto [content, open_error] = reader.OpenEntry(i);
    ASSERT_FALSE(open_error) << open_error.message();
    std::array<std::uint8_t, 16> piece{};
    EXPECT_TRUE(content->Read(piece).error.is_eof()) << "entry " << i << " is empty and sound";
  }
}

TEST(ZipReaderSynthetic, ALargestCountThatDisagreesIsRefused) {
  // One entry fewer than the claim allows modulo 65,536: the reading ends
  // at the zip64 end record, which is no directory header.
  SyntheticArchive archive(65'534, 0xFFFF'FFFF'FFFF'FFFF);
  EXPECT_EQ(ZipReader::Open(archive, archive.size()).error.message(), "zip: not a valid zip file");
}

}  // namespace
}  // namespace vorna::res::zip
