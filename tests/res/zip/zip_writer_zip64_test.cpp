#include "res/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/io/little_endian.h"
#include "res/zip/zip_test_util.h"

// The zip64 forms without gigabytes of real data: sizes are claimed through
// the precompressed-data path, and large bodies go to a sink that keeps only
// their tail.

namespace vorna::res::zip {
namespace {

using zip_test::Body;
using zip_test::Bytes;
using zip_test::CentralHeader;
using zip_test::EndRecord;
using zip_test::Header;
using zip_test::Hex;
using zip_test::LocalHeader;
using zip_test::MemorySink;
using zip_test::ParseBody;
using zip_test::ParseDirectory;
using zip_test::ParseEnd;
using zip_test::ParseLocal;
using zip_test::ParseZip64Field;
using zip_test::TailSink;
using zip_test::Zip64Field;

constexpr std::uint64_t k4GiB = 0x100000000;

// The size u is only claimed through SetEntryChecksum while two data bytes are written, so offsets
// stay tiny and the entry's sizes alone decide the form.
TEST(ZipWriterZip64, AnUncompressedSizeFrom0xFFFFFFFFTakesTheZip64Sizes) {
  for (const std::uint64_t u : {std::uint64_t{0xFFFFFFFE}, std::uint64_t{0xFFFFFFFF}, 5 * k4GiB}) {
    SCOPED_TRACE(u);
    // The limit is inclusive because 0xFFFFFFFF in a 32-bit size field is the marker for "see the
    // zip64 field" and can't stand for a real size; 0xFFFFFFFE is the last plain value.
    const bool zip64 = u >= 0xFFFFFFFF;
    MemorySink sink;
    ZipWriter writer(sink);
    ASSERT_FALSE(writer.AddEntry(Header("\\z")).error);
    ASSERT_FALSE(writer.WriteCompressed(Hex("03 00")));
    ASSERT_FALSE(writer.SetEntryChecksum(0x12345678, u));
    ASSERT_FALSE(writer.Finish());

    const core::ByteView all(sink.bytes);
    const LocalHeader local = ParseLocal(all);
    EXPECT_EQ(local.version, 20) << "the local header never changes";
    EXPECT_EQ(local.extra.size(), 9u);

    // The descriptor starts after the local header and the two data bytes.
    core::le::Reader descriptor(all.subspan(local.size + 2));
    EXPECT_EQ(descriptor.U32(), 0x08074B50u);
    EXPECT_EQ(descriptor.U32(), 0x12345678u);
    // Both sizes widen together, although the compressed size is just 2: 4 + 4 + 8 + 8 = 24 bytes
    // instead of 4 + 4 + 4 + 4 = 16.
    if (zip64) {
      EXPECT_EQ(descriptor.U64(), 2u);
      EXPECT_EQ(descriptor.U64(), u);
    } else {
      EXPECT_EQ(descriptor.U32(), 2u);
      EXPECT_EQ(descriptor.U32(), u);
    }
    const std::size_t descriptor_size = descriptor.position();
    EXPECT_EQ(descriptor_size, zip64 ? 24u : 16u);

    const Body body = ParseBody(sink.bytes);
    ASSERT_EQ(body.directory.size(), 1u);
    // This offset is a real one even for the zip64 entry, since a large claimed size does not push
    // the directory past the 32-bit range.
    EXPECT_EQ(body.end.offset, local.size + 2 + descriptor_size);
    const CentralHeader& central = body.directory[0];
    EXPECT_EQ(central.version, zip64 ? 45 : 20);
    EXPECT_EQ(central.offset, 0u);
    if (!zip64) {
      EXPECT_EQ(central.compressed, 2u);
      EXPECT_EQ(central.uncompressed, u);
      EXPECT_EQ(central.extra.size(), 9u);
      continue;
    }
    EXPECT_EQ(central.compressed, 0xFFFFFFFFu);
    EXPECT_EQ(central.uncompressed, 0xFFFFFFFFu);
    // The field carries three 64-bit values, 3 * 8 = 24 bytes, including the offset 0 that also
    // stays in the header's own 32-bit field.
    const Zip64Field field = ParseZip64Field(central);
    EXPECT_EQ(field.id, 1);
    EXPECT_EQ(field.size, 24);
    EXPECT_EQ(field.uncompressed, u);
    EXPECT_EQ(field.compressed, 2u);
    EXPECT_EQ(field.offset, 0u);
  }
}

// Hands `size` bytes of zeros to the open entry as compressed data. The
// bytes are no Deflate stream, but the writer does not look at them, and a
// discarding sink makes gigabytes cheap.
void WriteFakeCompressed(ZipWriter& writer, std::uint64_t size) {
  // One 16 MiB block serves all calls. For 0xFFFFFFFE bytes it is written 255 times whole and once
  // without its last two bytes.
  static const Bytes zeros(16 << 20);
  while (size > 0) {
    // The minimum is taken in 64 bits before narrowing, so a large size is not cut off where
    // std::size_t has 32 bits.
    const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(size, zeros.size()));
    ASSERT_FALSE(writer.WriteCompressed(core::ByteView(zeros).first(piece)));
    size -= piece;
  }
}

TEST(ZipWriterZip64, ACompressedSizeAndOffsetsFrom0xFFFFFFFFTakeTheZip64Forms) {
  for (const std::uint64_t c : {std::uint64_t{0xFFFFFFFE}, std::uint64_t{0xFFFFFFFF}}) {
    SCOPED_TRACE(c);
    const bool big_c = c >= 0xFFFFFFFF;
    TailSink sink;
    ZipWriter writer(sink);
    ASSERT_FALSE(writer.AddEntry(Header("\\big")).error);
    WriteFakeCompressed(writer, c);
    ASSERT_FALSE(writer.SetEntryChecksum(7, 100));
    // Must be read before the next AddEntry, which closes this entry by writing its descriptor and
    // so moves the offset on.
    const std::uint64_t descriptor_offset = writer.offset();
    ASSERT_FALSE(writer.AddEntry(Header("\\far")).error);
    // With a 43-byte local header, c = 0xFFFFFFFE gives 43 + c + 16 = 0x100000039, so the second
    // entry lies beyond the limit even when the first one's size still fits.
    const std::uint64_t far_offset = descriptor_offset + (big_c ? 24 : 16);
    ASSERT_FALSE(writer.WriteCompressed(Hex("03 00")));
    ASSERT_FALSE(writer.SetEntryChecksum(0, 0));
    ASSERT_FALSE(writer.Finish());

    // Data descriptor of the big entry.
    core::le::Reader descriptor(sink.From(descriptor_offset));
    EXPECT_EQ(descriptor.U32(), 0x08074B50u);
    EXPECT_EQ(descriptor.U32(), 7u);
    // The compressed size comes first, then the uncompressed one; 100 is also written in 8 bytes
    // when c needs them.
    EXPECT_EQ(big_c ? descriptor.U64() : descriptor.U32(), c);
    EXPECT_EQ(big_c ? descriptor.U64() : descriptor.U32(), 100u);

    // The far entry: local header at 0xFFFFFFFF or beyond, small sizes,
    // 16-byte descriptor.
    ASSERT_GE(far_offset, 0xFFFFFFFFu);
    const LocalHeader far_local = ParseLocal(sink.From(far_offset));
    EXPECT_EQ(far_local.signature, 0x04034B50u);
    EXPECT_EQ(far_local.version, 20);
    EXPECT_EQ(far_local.extra.size(), 9u);
    core::le::Reader far_descriptor(sink.From(far_offset + far_local.size + 2));
    EXPECT_EQ(far_descriptor.U32(), 0x08074B50u);
    EXPECT_EQ(far_descriptor.U32(), 0u);
    EXPECT_EQ(far_descriptor.U32(), 2u);
    EXPECT_EQ(far_descriptor.U32(), 0u);

    // The directory lies beyond 0xFFFFFFFF: zip64 end record and locator.
    const std::uint64_t directory_offset = far_offset + far_local.size + 2 + 16;
    // A central header is 46 fixed bytes, the 4-byte name and the extra data: 9 bytes, or 37 with
    // a zip64 field of 4 + 24. The sum is 59 + 87 = 146 for the smaller c and 87 + 87 = 174 for
    // the larger.
    const std::uint64_t directory_size = (46 + 4 + (big_c ? 37 : 9)) + (46 + 4 + 37);
    const std::uint64_t zip64_end_offset = directory_offset + directory_size;
    // The file ends with the zip64 end record (56 bytes), its locator (20) and the classic end
    // record (22). The reads below rely on this total.
    ASSERT_EQ(sink.count, zip64_end_offset + 56 + 20 + 22);
    core::le::Reader end(sink.From(zip64_end_offset));
    EXPECT_EQ(end.U32(), 0x06064B50u);
    // The record's size leaves out its signature and this field itself: 56 - 12 = 44.
    EXPECT_EQ(end.U64(), 44u);
    EXPECT_EQ(end.U16(), 45);
    EXPECT_EQ(end.U16(), 45);
    EXPECT_EQ(end.U32(), 0u);
    EXPECT_EQ(end.U32(), 0u);
    EXPECT_EQ(end.U64(), 2u);
    EXPECT_EQ(end.U64(), 2u);
    EXPECT_EQ(end.U64(), directory_size);
    EXPECT_EQ(end.U64(), directory_offset);
    EXPECT_EQ(end.U32(), 0x07064B50u);
    EXPECT_EQ(end.U32(), 0u);
    EXPECT_EQ(end.U64(), zip64_end_offset);
    EXPECT_EQ(end.U32(), 1u);
    // 76 skips the 56-byte record and the 20-byte locator. All four fields hold markers, although
    // the count of 2 and the directory size would fit.
    const EndRecord end_record = ParseEnd(sink.From(zip64_end_offset + 76));
    EXPECT_EQ(end_record.count_here, 0xFFFF);
    EXPECT_EQ(end_record.count, 0xFFFF);
    EXPECT_EQ(end_record.size, 0xFFFFFFFFu);
    EXPECT_EQ(end_record.offset, 0xFFFFFFFFu);

    // The classic end record holds only markers here, so the directory's bounds and entry count
    // are passed in from the computed values.
    const std::vector<CentralHeader> directory = ParseDirectory(
        sink.From(directory_offset).first(static_cast<std::size_t>(directory_size)), 2);
    // The big entry: the zip64 field only when c needs it; its offset fits.
    const CentralHeader& big = directory[0];
    EXPECT_EQ(big.offset, 0u);
    if (big_c) {
      EXPECT_EQ(big.version, 45);
      EXPECT_EQ(big.compressed, 0xFFFFFFFFu);
      EXPECT_EQ(big.uncompressed, 0xFFFFFFFFu);
      const Zip64Field big_field = ParseZip64Field(big);
      EXPECT_EQ(big_field.uncompressed, 100u);
      EXPECT_EQ(big_field.compressed, c);
      EXPECT_EQ(big_field.offset, 0u);
    } else {
      EXPECT_EQ(big.version, 20);
      EXPECT_EQ(big.compressed, c);
      EXPECT_EQ(big.uncompressed, 100u);
      EXPECT_EQ(big.extra.size(), 9u);
    }
    // The far entry: zip64 field for its offset only; version stays 20.
    const CentralHeader& far = directory[1];
    EXPECT_EQ(far.version, 20);
    // Sizes 2 and 0 would fit, yet they become markers as well and move into the zip64 field
    // together with the offset.
    EXPECT_EQ(far.compressed, 0xFFFFFFFFu);
    EXPECT_EQ(far.uncompressed, 0xFFFFFFFFu);
    EXPECT_EQ(far.offset, 0xFFFFFFFFu);
    const Zip64Field far_field = ParseZip64Field(far);
    EXPECT_EQ(far_field.uncompressed, 0u);
    EXPECT_EQ(far_field.compressed, 2u);
    EXPECT_EQ(far_field.offset, far_offset);
  }
}

// Only the entry count crosses a limit here: 65,535 entries take about 7 MB in all, so sizes and
// offsets stay far below 0xFFFFFFFF.
TEST(ZipWriterZip64, From65535EntriesTheEndRecordsTakeTheZip64Form) {
  for (const std::uint64_t k : {std::uint64_t{65534}, std::uint64_t{65535}}) {
    SCOPED_TRACE(k);
    TailSink sink;
    ZipWriter writer(sink);
    // Empty names and ready-made data keep 65,535 entries quick.
    for (std::uint64_t i = 0; i < k; ++i) {
      ASSERT_FALSE(writer.AddEntry(Header("")).error);
      ASSERT_FALSE(writer.WriteCompressed(Hex("03 00")));
      ASSERT_FALSE(writer.SetEntryChecksum(0, 0));
    }
    ASSERT_FALSE(writer.Finish());

    // Per entry: a 30-byte local header with no name and 9 extra bytes, 2 data bytes and a 16-byte
    // descriptor, 57 in all. For 65,534 entries the directory starts at 3,735,438.
    const std::uint64_t directory_offset = k * (30 + 9 + 2 + 16);
    const std::uint64_t directory_size = k * (46 + 9);
    const std::uint64_t after_directory = directory_offset + directory_size;
    if (k < 65535) {
      ASSERT_EQ(sink.count, after_directory + 22);
      const EndRecord end = ParseEnd(sink.From(after_directory));
      EXPECT_EQ(end.signature, 0x06054B50u);
      EXPECT_EQ(end.count_here, k);
      EXPECT_EQ(end.count, k);
      EXPECT_EQ(end.size, directory_size);
      EXPECT_EQ(end.offset, directory_offset);
      continue;
    }
    ASSERT_EQ(sink.count, after_directory + 56 + 20 + 22);
    core::le::Reader zip64(sink.From(after_directory));
    EXPECT_EQ(zip64.U32(), 0x06064B50u);
    // Skips the record size (8), two versions (2 + 2) and two disk numbers (4 + 4) to reach the
    // entry counts.
    zip64.Skip(20);
    EXPECT_EQ(zip64.U64(), k);
    EXPECT_EQ(zip64.U64(), k);
    EXPECT_EQ(zip64.U64(), directory_size);
    EXPECT_EQ(zip64.U64(), directory_offset);
    EXPECT_EQ(zip64.U32(), 0x07064B50u);
    EXPECT_EQ(zip64.U32(), 0u);
    EXPECT_EQ(zip64.U64(), after_directory) << "locator points at the zip64 end record";
    EXPECT_EQ(zip64.U32(), 1u);
    const EndRecord end = ParseEnd(sink.From(after_directory + 76));
    EXPECT_EQ(end.signature, 0x06054B50u);
    EXPECT_EQ(end.count_here, 0xFFFF);
    EXPECT_EQ(end.count, 0xFFFF);
    // Size and offset turn into markers along with the counts, though 3,604,425 and 3,735,495
    // would fit.
    EXPECT_EQ(end.size, 0xFFFFFFFFu);
    EXPECT_EQ(end.offset, 0xFFFFFFFFu);
  }
}

}  // namespace
}  // namespace vorna::res::zip