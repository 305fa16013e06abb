#include "res/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/io/little_endian.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::zip {
namespace {

using zip_test::Body;
using zip_test::Bytes;
using zip_test::CentralHeader;
using zip_test::Crc;
using zip_test::Header;
using zip_test::Hex;
using zip_test::Inflate;
using zip_test::kMarch15;
using zip_test::kUtcPlus8;
using zip_test::LocalHeader;
using zip_test::MemorySink;
using zip_test::ParseBody;
using zip_test::ParseLocal;
using zip_test::SampleData;
using zip_test::TimestampField;
using zip_test::View;

TEST(ZipWriter, EmptyArchiveIsTheEndRecordAlone) {
  MemorySink sink;
  ZipWriter writer(sink);
  ASSERT_FALSE(writer.Finish());
  EXPECT_EQ(sink.bytes, Hex("50 4B 05 06  00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"));
}

// No Write is called, so Finish alone must close the entry and emit its empty stream. The 144
// fixed bytes are 45 for the local header, 16 for the descriptor, 61 for the central header and 22
// for the end record. Flags 0x0808 are bit 3, sizes in a descriptor, and bit 11, a UTF-8 name.
// Time 0x53D6 packs 10:30:44 as 10 << 11 | 30 << 5 | 44 / 2.
TEST(ZipWriter, WritesTheExactBytesOfAnEmptyEntry) {
  MemorySink sink;
  ZipWriter writer(sink);
  const auto added = writer.AddEntry(Header("\\e.txt"));
  ASSERT_FALSE(added.error);
  EXPECT_EQ(added.value, AddStatus::added);
  ASSERT_FALSE(writer.Finish());

  // zlib ends an empty stream with one empty fixed-code final block, 03 00;
  // so c = 2 and the body is 144 + 2 bytes.
  const Bytes expected = Hex(
      // local header: signature, version 20, flags 0x0808, method 8,
      // time 0x53D6, date 0x586F, CRC and sizes 0, n = 6, extra 9
      "50 4B 03 04 | 14 00 | 08 08 | 08 00 | D6 53 | 6F 58 |"
      "00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 06 00 | 09 00 |"
      "5C 65 2E 74 78 74 | 55 54 05 00 01 D4 B2 F3 65 |"
      // data
      "03 00 |"
      // data descriptor: signature, CRC 0, c = 2, u = 0
      "50 4B 07 08 | 00 00 00 00 | 02 00 00 00 | 00 00 00 00 |"
      // central header at 63: made by 0x0014, version 20, flags, method,
      // time, date, CRC, c, u, n, extra 9, comment, disk, attributes,
      // local header offset 0
      "50 4B 01 02 | 14 00 | 14 00 | 08 08 | 08 00 | D6 53 | 6F 58 |"
      "00 00 00 00 | 02 00 00 00 | 00 00 00 00 | 06 00 | 09 00 | 00 00 | 00 00 | 00 00 |"
      "00 00 00 00 | 00 00 00 00 | 5C 65 2E 74 78 74 | 55 54 05 00 01 D4 B2 F3 65 |"
      // end record: one entry, directory of 61 bytes at 63
      "50 4B 05 06 | 00 00 | 00 00 | 01 00 | 01 00 | 3D 00 00 00 | 3F 00 00 00 | 00 00");
  EXPECT_EQ(sink.bytes, expected);
  EXPECT_EQ(sink.bytes.size(), 146u);
}

TEST(ZipWriter, StoresEachEntryAsRawDeflateWithItsChecksumAndSizes) {
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"\\big.bin", SampleData(300000, 1)},
      {"\\empty", {}},
      {"\\small.txt", Bytes{'h', 'e', 'l', 'l', 'o'}},
  };
  MemorySink sink;
  ZipWriter writer(sink);
  for (const auto& [name, data] : files) {
    ASSERT_FALSE(writer.AddEntry(Header(name)).error);
    // Several writes per entry, as a file copy makes them.
    for (std::size_t pos = 0; pos < data.size(); pos += 65536) {
      const std::size_t piece = std::min<std::size_t>(65536, data.size() - pos);
      ASSERT_FALSE(writer.Write(core::ByteView(data).subspan(pos, piece)));
    }
  }
  ASSERT_FALSE(writer.Finish());
  EXPECT_EQ(writer.offset(), sink.bytes.size());

  const Body body = ParseBody(sink.bytes);
  ASSERT_EQ(body.directory.size(), files.size());
  EXPECT_EQ(body.end.count_here, 3);
  EXPECT_EQ(body.end.count, 3);

  const core::ByteView all(sink.bytes);
  std::uint64_t expected_offset = 0;
  std::uint64_t expected_length = 22;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& [name, data] = files[i];
    const CentralHeader& central = body.directory[i];
    SCOPED_TRACE(name);
    EXPECT_EQ(central.name, name);
    EXPECT_EQ(central.offset, expected_offset) << "entries follow each other";
    EXPECT_EQ(central.crc, Crc(data));
    EXPECT_EQ(central.uncompressed, data.size());
    EXPECT_EQ(central.version, 20);
    EXPECT_EQ(central.extra, TimestampField(kMarch15));

    const LocalHeader local = ParseLocal(all.subspan(central.offset));
    EXPECT_EQ(local.signature, 0x04034B50u);
    EXPECT_EQ(local.name, name);
    EXPECT_EQ(local.method, 8);
    // The local header goes out before the data is compressed, so checksum and sizes are 0 here
    // and the real values stand in the descriptor and the central header.
    EXPECT_EQ(local.crc, 0u);
    EXPECT_EQ(local.compressed, 0u);
    EXPECT_EQ(local.uncompressed, 0u);
    const core::ByteView compressed = all.subspan(central.offset + local.size, central.compressed);
    // Inflate also catches a wrong compressed size: too few bytes leave the stream unfinished, too
    // many leave input unread.
    EXPECT_EQ(Inflate(compressed), data);

    core::le::Reader descriptor(all.subspan(central.offset + local.size + central.compressed, 16));
    EXPECT_EQ(descriptor.U32(), 0x08074B50u);
    EXPECT_EQ(descriptor.U32(), central.crc);
    EXPECT_EQ(descriptor.U32(), central.compressed);
    EXPECT_EQ(descriptor.U32(), central.uncompressed);

    expected_offset += local.size + central.compressed + 16;
    // The fixed cost of an entry is 110 bytes: 30 + 9 for the local header, 16 for the descriptor
    // and 46 + 9 for the central header. The name counts twice because both headers hold it.
    expected_length += 2 * name.size() + central.compressed + 110;
  }
  EXPECT_EQ(body.end.offset, expected_offset) << "directory right after the last descriptor";
  EXPECT_EQ(sink.bytes.size(), expected_length);
}

// Bit 11 (0x0800) is the one that varies; bit 3 (0x0008) is set in each case. A backslash or a
// tilde sets bit 11 although both are ASCII, and so does valid non-ASCII text, while a plain name,
// an empty one and invalid UTF-8 leave it clear.
TEST(ZipWriter, SetsTheUtf8FlagByTheNameRule) {
  struct Case {
    std::string name;
    std::uint16_t flags;
  };
  const Case cases[] = {
      {"a.txt", 0x0008},
      {"\\img\\a.png", 0x0808},
      {"img\\a.png", 0x0808},
      {"", 0x0008},
      {"a~b.txt", 0x0808},
      {"\\caf\xC3\xA9.txt", 0x0808},
      {"\\bad\xFF", 0x0008},  // invalid UTF-8 holding a backslash
  };
  MemorySink sink;
  ZipWriter writer(sink);
  for (const Case& c : cases) ASSERT_FALSE(writer.AddEntry(Header(c.name)).error);
  ASSERT_FALSE(writer.Finish());

  const Body body = ParseBody(sink.bytes);
  ASSERT_EQ(body.directory.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CentralHeader& central = body.directory[i];
    const LocalHeader local = ParseLocal(core::ByteView(sink.bytes).subspan(central.offset));
    SCOPED_TRACE(testing::PrintToString(cases[i].name));
    EXPECT_EQ(central.flags, cases[i].flags);
    EXPECT_EQ(local.flags, cases[i].flags);
    EXPECT_EQ(central.name, cases[i].name) << "name stored byte for byte";
    EXPECT_EQ(local.name, cases[i].name);
  }
}

// DOS time counts in steps of two seconds, so 10:30:44 and 10:30:45 share 0x53D6 and only the
// extra field tells them apart. DOS years count from 1980 in seven bits, and earlier ones wrap:
// 1979 is -1, stored as 127, and 1969 is -11, stored as 117, which gives 0xFF9F and 0xEB9F.
TEST(ZipWriter, StoresTheLocalClockInDosFieldsAndTheUtcSecondsInTheExtraField) {
  struct Case {
    std::int64_t seconds;
    std::int32_t offset;
    std::uint16_t time, date;
    const char* extended;  // the 4 bytes of the extended timestamp
  };
  // The offset is added to the UTC seconds to get the local clock, so the third case subtracts
  // 3600 first.
  const Case cases[] = {
      {kMarch15, kUtcPlus8, 0x53D6, 0x586F, "D4 B2 F3 65"},      // 10:30:44 local
      {kMarch15 + 1, kUtcPlus8, 0x53D6, 0x586F, "D5 B2 F3 65"},  // 10:30:45 local
      {315532798 - 3600, 3600, 0xBF7D, 0xFF9F, "EE 97 CE 12"},   // 1979-12-31 23:59:58 local
      {-1, 0, 0xBF7D, 0xEB9F, "FF FF FF FF"},                    // 1969-12-31 23:59:59 UTC
  };
  MemorySink sink;
  ZipWriter writer(sink);
  for (const Case& c : cases) ASSERT_FALSE(writer.AddEntry(Header("x", c.seconds, c.offset)).error);
  ASSERT_FALSE(writer.Finish());

  const Body body = ParseBody(sink.bytes);
  ASSERT_EQ(body.directory.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const CentralHeader& central = body.directory[i];
    const LocalHeader local = ParseLocal(core::ByteView(sink.bytes).subspan(central.offset));
    Bytes field = Hex("55 54 05 00 01");
    const Bytes extended = Hex(cases[i].extended);
    field.insert(field.end(), extended.begin(), extended.end());
    SCOPED_TRACE(i);
    EXPECT_EQ(central.time, cases[i].time);
    EXPECT_EQ(central.date, cases[i].date);
    EXPECT_EQ(local.time, cases[i].time);
    EXPECT_EQ(local.date, cases[i].date);
    EXPECT_EQ(central.extra, field);
    EXPECT_EQ(local.extra, field);
  }
}

// ---- Refusal, errors and misuse ----

TEST(ZipWriter, RefusesAnOverlongNameAfterCompletingThePreviousEntry) {
  MemorySink sink;
  ZipWriter writer(sink);
  ASSERT_FALSE(writer.AddEntry(Header("a")).error);
  ASSERT_FALSE(writer.Write(View("first")));
  const std::size_t before = sink.bytes.size();

  // A header holds the name's length in 16 bits, so 65535 bytes fit and 65536 do not. The refusal
  // is a status, not an error, and the writer stays usable.
  const auto refused = writer.AddEntry(Header(std::string(65536, 'n')));
  EXPECT_FALSE(refused.error);
  EXPECT_EQ(refused.value, AddStatus::name_too_long);
  // The previous entry was completed: its data and its 16-byte descriptor
  // are out, and nothing of the refused entry follows them.
  ASSERT_GT(sink.bytes.size(), before + 16);
  EXPECT_EQ(Bytes(sink.bytes.end() - 16, sink.bytes.end() - 12), Hex("50 4B 07 08"));
  EXPECT_EQ(writer.offset(), sink.bytes.size());
  // The refused call already closed "a", so data meant for the refused entry must not land there.
  EXPECT_EQ(writer.Write(View("lost")).message(), "zip: no entry is open");

  const std::string longest(65535, 'l');
  ASSERT_EQ(writer.AddEntry(Header(longest)).value, AddStatus::added);
  ASSERT_FALSE(writer.Finish());

  const Body body = ParseBody(sink.bytes);
  ASSERT_EQ(body.directory.size(), 2u) << "the refused entry has no central record";
  EXPECT_EQ(body.directory[0].name, "a");
  EXPECT_EQ(body.directory[1].name, longest);
}

TEST(ZipWriter, ReturnsASinkErrorFromTheOperationThatMetItAndWritesNothingMore) {
  // The script's writes, in order (data of "a" exceeds one output chunk):
  //   AddEntry(a): 0 local header
  //   Write:       1 first chunk of data
  //   AddEntry(b): 2 rest of the data, 3 descriptor, 4 local header
  //   Finish:      5 data of b, 6 descriptor, 7 both central headers, 8 end
  Bytes data(deflate::DeflateCompressor::kOutputChunk + 20000);
  std::mt19937 random(2);
  for (std::uint8_t& byte : data) byte = static_cast<std::uint8_t>(random());  // incompressible
  struct Case {
    std::size_t fail_from;
    const char* failing_step;
  };
  const Case cases[] = {
      {0, "AddEntry a"}, {1, "Write"},  {2, "AddEntry b"}, {4, "AddEntry b"},
      {5, "Finish"},     {6, "Finish"}, {7, "Finish"},     {8, "Finish"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fail_from);
    MemorySink sink;
    sink.fail_from = c.fail_from;
    ZipWriter writer(sink);
    const std::pair<const char*, core::Error> steps[] = {
        {"AddEntry a", writer.AddEntry(Header("a")).error},
        {"Write", writer.Write(data)},
        {"AddEntry b", writer.AddEntry(Header("b")).error},
        {"Finish", writer.Finish()},
    };
    bool failed = false;
    for (const auto& [step, error] : steps) {
      if (!failed && step == std::string_view(c.failing_step)) {
        EXPECT_EQ(error.message(), "write body: disk full") << step;
        failed = true;
      } else if (failed) {
        EXPECT_EQ(error.message(), "write body: disk full") << step << " after the failure";
      } else {
        EXPECT_FALSE(error) << step;
      }
    }
    EXPECT_EQ(sink.attempts, c.fail_from + 1) << "no write is tried after the failure";
  }
}

// Unlike a sink error, a refusal for wrong order does not stick: the next valid call must still
// succeed.
TEST(ZipWriter, RefusesCallsOutOfOrder) {
  MemorySink sink;
  ZipWriter writer(sink);
  EXPECT_EQ(writer.Write(View("x")).message(), "zip: no entry is open");
  EXPECT_EQ(writer.WriteCompressed(View("x")).message(), "zip: no entry is open");

  ASSERT_FALSE(writer.AddEntry(Header("a")).error);
  ASSERT_FALSE(writer.Write(View("x")));
  // The first data call fixes how an entry gets its data. "a" is compressed here, so both calls
  // for data from elsewhere are refused; for "b" it is the reverse.
  const char* mixed = "zip: entry data both compressed here and elsewhere";
  EXPECT_EQ(writer.WriteCompressed(View("x")).message(), mixed);
  EXPECT_EQ(writer.SetEntryChecksum(0, 0).message(), mixed);

  ASSERT_FALSE(writer.AddEntry(Header("b")).error);
  ASSERT_FALSE(writer.WriteCompressed(Hex("03 00")));
  EXPECT_EQ(writer.Write(View("x")).message(), mixed);

  ASSERT_FALSE(writer.Finish());
  const std::size_t finished_size = sink.bytes.size();
  EXPECT_EQ(writer.Finish().message(), "zip: finish called twice");
  EXPECT_EQ(writer.AddEntry(Header("c")).error.message(), "zip: entry added after finish");
  EXPECT_EQ(sink.bytes.size(), finished_size);
}

// ---- Separable compression and output granularity ----

TEST(ZipWriter, PrecompressedDataGivesTheSameBodyAsWrite) {
  const Bytes data = SampleData(200000, 3);

  MemorySink direct;
  {
    ZipWriter writer(direct);
    ASSERT_FALSE(writer.AddEntry(Header("\\d.bin")).error);
    ASSERT_FALSE(writer.Write(data));
    ASSERT_FALSE(writer.AddEntry(Header("\\e")).error);
    ASSERT_FALSE(writer.Finish());
  }

  // The same streams made elsewhere and handed over in pieces.
  MemorySink handed;
  {
    deflate::DeflateCompressor compressor;
    MemorySink stream;
    compressor.Reset();
    ASSERT_FALSE(compressor.Write(data, stream));
    ASSERT_FALSE(compressor.Finish(stream));

    ZipWriter writer(handed);
    ASSERT_FALSE(writer.AddEntry(Header("\\d.bin")).error);
    const core::ByteView all(stream.bytes);
    // The cut falls at an arbitrary byte and must not show in the body.
    ASSERT_FALSE(writer.WriteCompressed(all.first(1000)));
    ASSERT_FALSE(writer.WriteCompressed(all.subspan(1000)));
    // The writer sees only compressed bytes here, so the caller passes the checksum and length of
    // the original data before the next AddEntry completes this entry.
    ASSERT_FALSE(writer.SetEntryChecksum(compressor.crc32(), compressor.bytes_in()));
    ASSERT_FALSE(writer.AddEntry(Header("\\e")).error);
    // An entry without data still needs a stream, the same 2 bytes that the direct writer makes
    // for it; checksum and length of nothing are 0.
    ASSERT_FALSE(writer.WriteCompressed(Hex("03 00")));
    ASSERT_FALSE(writer.SetEntryChecksum(0, 0));
    ASSERT_FALSE(writer.Finish());
  }
  EXPECT_EQ(handed.bytes, direct.bytes);
}

TEST(ZipWriter, HandsRecordsAndDataToTheSinkInWholePieces) {
  const Bytes data = SampleData(3 * deflate::DeflateCompressor::kOutputChunk, 4);
  MemorySink sink;
  ZipWriter writer(sink);
  ASSERT_FALSE(writer.AddEntry(Header("\\abc")).error);
  for (std::size_t pos = 0; pos < data.size(); pos += 1000) {
    const std::size_t piece = std::min<std::size_t>(1000, data.size() - pos);
    ASSERT_FALSE(writer.Write(core::ByteView(data).subspan(pos, piece)));
  }
  ASSERT_FALSE(writer.Finish());

  const std::vector<std::size_t>& sizes = sink.write_sizes;
  // Six writes are the local header, one full chunk, the rest of the data and the three closing
  // records. With fewer, the loop below would check nothing.
  ASSERT_GE(sizes.size(), 6u);
  EXPECT_EQ(sizes.front(), 30u + 4 + 9) << "local header, name and extra field in one write";
  const std::size_t n = sizes.size();
  EXPECT_EQ(sizes[n - 3], 16u) << "data descriptor in one write";
  EXPECT_EQ(sizes[n - 2], 46u + 4 + 9) << "central header in one write";
  EXPECT_EQ(sizes[n - 1], 22u) << "end record in one write";
  // Write n - 4 holds what was left of the data and may be shorter, so only writes 1 to n - 5 must
  // be full chunks, however small the pieces passed to Write were.
  for (std::size_t i = 1; i + 4 < n; ++i) {
    EXPECT_EQ(sizes[i], deflate::DeflateCompressor::kOutputChunk) << "data write " << i;
  }
}

}  // namespace
}  // namespace vorna::res::zip