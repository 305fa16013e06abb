#include "res/zip/zip_reader.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/io/little_endian.h"
#include "res/zip/zip_test_util.h"
#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"

// Bodies are built by hand here, field by field, so that every test can
// break exactly one thing and assert the exact error text that follows.
// Record layouts are written out as numbers rather than taken from
// zip_format.h, so that a wrong constant there cannot hide itself.

namespace vorna::res::zip {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::MemorySource;

constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflate = 8;
constexpr std::int64_t kMarch15 = 1710469844;  // 2024-03-15 02:30:44 UTC
// Packed as hour, minute and half seconds: 0x53D6 holds 10, 30 and 22, and 22 * 2 gives second 44.
// This is the UTC+8 reading of kMarch15, so the pair together implies an offset of eight hours.
constexpr std::uint16_t kMarch15Time = 0x53D6;  // 10:30:44
// Packed as years since 1980, month and day: 0x586F holds 44, 3 and 15.
constexpr std::uint16_t kMarch15Date = 0x586F;  // 2024-03-15
constexpr std::int32_t kUtcPlus8 = 8 * 3600;

const std::string kNotValid = "zip: not a valid zip file";
// Not the same as the plain "EOF", which the tests expect when a recorded offset leaves no room
// for a zip64 end record or a local header.
const std::string kUnexpectedEof = "unexpected EOF";
const std::string kChecksum = "zip: checksum error";

// ---- Sources ----


// Fails every read from read number `first_failing` (counted from 0) on.
class FailingSource : public core::IReaderAt {
 public:
  FailingSource(Bytes bytes, int first_failing) : memory_(std::move(bytes)), first_failing_(first_failing) {}
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    // The counter goes up on each call, failing ones included, so once the limit is reached no
    // later read succeeds. With first_failing 0 even the first read fails.
    if (reads_++ >= first_failing_) return {0, Failure()};
    return memory_.ReadAt(buffer, offset);
  }
  // Shared with the tests so that they can compare the reader's message with the source's own and
  // see that it was passed on unchanged.
  static core::Error Failure() { return core::Error::Os("read", "disk.pack", "I/O error"); }

 private:
  MemorySource memory_;
  int first_failing_;
  int reads_ = 0;
};

// ---- Building bodies ----

Bytes RawDeflate(std::string_view data) {
  return zip_test::RawDeflate(
      {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()}, 9, 8);
}

std::uint32_t Crc(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

Bytes ExtendedTimestamp(std::uint32_t seconds) {
  core::le::Builder b;
  // The data size 5 is one flag byte plus four bytes of seconds. Flag bit 0 announces the
  // modification time; a field with that bit clear is skipped by the reader.
  b.U16(0x5455).U16(5).Bytes(Bytes{1}).U32(seconds);
  return b.bytes();
}

Bytes NtfsTimes(std::uint64_t ticks) {
  core::le::Builder b;
  // The data size 32 is 4 reserved bytes, a 2-byte tag, a 2-byte length and 24 bytes of times.
  // Those are three 8-byte tick counts with the modification time first; the other two stay 0.
  b.U16(0x000A).U16(32).U32(0).U16(1).U16(24).U64(ticks).U64(0).U64(0);
  return b.bytes();
}

Bytes UnixTimes(std::uint16_t id, std::uint32_t modified) {
  core::le::Builder b;
  // The modification time is the second of the two values. The first holds an unrelated number, so
  // a reader taking the wrong one would produce a visibly different instant.
  b.U16(id).U16(8).U32(12345).U32(modified);
  return b.bytes();
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct Item {
  // The defaults give a Deflate entry whose sizes and CRC-32 follow the data in a descriptor, so a
  // test names only what it wants to differ. The DOS fields, extra bytes and zip64 flag are set on
  // the object afterwards.
  Item(std::string name_, std::string content_, std::uint16_t method_ = kDeflate, bool descriptor_ = true)
      : name(std::move(name_)), content(std::move(content_)), method(method_), descriptor(descriptor_) {}

  std::string name;
  std::string content;
  std::uint16_t method;
  bool descriptor;
  std::uint16_t dos_time = kMarch15Time;
  std::uint16_t dos_date = kMarch15Date;
  Bytes extra;           // in both headers
  bool zip64 = false;    // sizes and offset only in a central zip64 field
};

struct BodyOptions {
  std::string prefix;      // bytes before the archive; offsets ignore them
  bool zip64_end = false;  // zip64 end record and locator before the end record
  std::string comment;
};

BodyOptions WithPrefix(std::string prefix) {
  BodyOptions options;
  options.prefix = std::move(prefix);
  return options;
}

BodyOptions WithZip64End() {
  BodyOptions options;
  options.zip64_end = true;
  return options;
}

BodyOptions WithComment(std::string comment) {
  BodyOptions options;
  options.comment = std::move(comment);
  return options;
}

// A body and where its records lie, for mutation.
struct Body {
  // Patching through the Put functions keeps the size, so the positions below stay right. Erasing
  // or inserting directly in this vector makes the positions behind that point stale.
  Bytes bytes;
  // Indexes into bytes, prefix included, in item order. An entry is added to descriptor only for
  // items that have one, so its index equals the item's index only while no earlier item lacks a
  // descriptor.
  std::vector<std::size_t> local, data, descriptor, central;
  // The first two stay 0 unless the body was built with zip64 end records.
  std::size_t zip64_end = 0, locator = 0, end = 0;

  void Put16(std::size_t at, std::uint16_t v) { Put(at, v, 2); }
  void Put32(std::size_t at, std::uint32_t v) { Put(at, v, 4); }
  void Put64(std::size_t at, std::uint64_t v) { Put(at, v, 8); }
  // Changes the byte whatever it held, since 0xFF wraps to 0. That makes it a sure way to spoil a
  // signature or a CRC without knowing its value.
  void IncrementByte(std::size_t at) { ++bytes[at]; }
  void Truncate(std::size_t size) { bytes.resize(size); }

 private:
  void Put(std::size_t at, std::uint64_t v, int width) {
    // Writes the low byte first, as zip fields are little-endian. The checked at() throws on a
    // wrong position, so a mistaken patch fails the test and does not write outside the vector.
    for (int i = 0; i < width; ++i) bytes.at(at + i) = static_cast<std::uint8_t>(v >> (8 * i));
  }
};

// Writes the archive front to back, noting each record's position just before writing it. The
// directory comes after all entries because it needs their positions and payload sizes, and the
// end records come last because they need the directory's size and start.
Body Build(const std::vector<Item>& items, const BodyOptions& options = {}) {
  Body body;
  core::le::Builder b;
  b.Text(options.prefix);
  // Positions in Body count from the start of the bytes, while offsets stored in the archive count
  // from the end of the prefix. Subtracting base converts the first into the second.
  const std::size_t base = options.prefix.size();
  std::vector<Bytes> payloads;
  for (const Item& item : items) {
    // An empty content still yields a few bytes when deflated, since a Deflate stream needs a
    // final block. Only a stored entry can have an empty payload.
    const Bytes payload = item.method == kStored ? Bytes(item.content.begin(), item.content.end())
                                                 : RawDeflate(item.content);
    const std::uint32_t crc = Crc(item.content);
    const auto c = static_cast<std::uint32_t>(payload.size());
    const auto u = static_cast<std::uint32_t>(item.content.size());
    body.local.push_back(b.bytes().size());
    // Flag value 8 is bit 3, which says that the CRC-32 and sizes come in a descriptor after the
    // data. The zeros written below for such an entry are placeholders that go with this flag.
    b.U32(0x04034B50).U16(20).U16(item.descriptor ? 8 : 0).U16(item.method);
    b.U16(item.dos_time).U16(item.dos_date);
    if (item.descriptor) {
      b.U32(0).U32(0).U32(0);
    } else {
      b.U32(crc).U32(c).U32(u);
    }
    b.U16(static_cast<std::uint16_t>(item.name.size())).U16(static_cast<std::uint16_t>(item.extra.size()));
    b.Text(item.name).Bytes(item.extra);
    body.data.push_back(b.bytes().size());
    b.Bytes(payload);
    if (item.descriptor) {
      body.descriptor.push_back(b.bytes().size());
      // Sixteen bytes: the signature, the CRC-32 and the two sizes. Tests rely on this layout when
      // they patch the CRC at +4 or skip over the whole descriptor.
      b.U32(0x08074B50).U32(crc).U32(c).U32(u);
    }
    payloads.push_back(payload);
  }
  const std::size_t directory = b.bytes().size();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    Bytes extra = item.extra;
    const std::uint64_t offset = body.local[i] - base;
    if (item.zip64) {
      core::le::Builder z;
      // The field holds 24 bytes, three 8-byte values in a fixed order: uncompressed size,
      // compressed size, local header offset. Cutting its length to 16 therefore takes away the
      // offset and nothing else.
      z.U16(1).U16(24).U64(item.content.size()).U64(payloads[i].size()).U64(offset);
      // Goes into a copy used for the directory alone; the local header has already been written
      // with the item's own extra bytes.
      extra = Concat({extra, z.bytes()});
    }
    body.central.push_back(b.bytes().size());
    // The tests patch this 46-byte header by fixed distances: method at +10, CRC-32 at +16,
    // compressed size at +20, uncompressed size at +24, name length at +28 and local header offset
    // at +42.
    b.U32(0x02014B50).U16(20).U16(20).U16(item.descriptor ? 8 : 0).U16(item.method);
    // The real CRC-32 and sizes stand here even when the local header has zeros, so the directory
    // alone is enough to check an entry.
    b.U16(item.dos_time).U16(item.dos_date).U32(Crc(item.content));
    if (item.zip64) {
      // All ones in a 32-bit field is the marker for a value that must be taken from the zip64
      // field.
      b.U32(0xFFFFFFFF).U32(0xFFFFFFFF);
    } else {
      b.U32(static_cast<std::uint32_t>(payloads[i].size())).U32(static_cast<std::uint32_t>(item.content.size()));
    }
    b.U16(static_cast<std::uint16_t>(item.name.size())).U16(static_cast<std::uint16_t>(extra.size()));
    b.U16(0).U16(0).U16(0).U32(0).U32(item.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
    b.Text(item.name).Bytes(extra);
  }
  const std::size_t directory_size = b.bytes().size() - directory;
  const auto count = static_cast<std::uint16_t>(items.size());
  if (options.zip64_end) {
    body.zip64_end = b.bytes().size();
    // The record is 56 bytes long, and its own size field leaves out the signature and itself: 56
    // - 12 = 44.
    b.U32(0x06064B50).U64(44).U16(45).U16(45).U32(0).U32(0);
    // Tests patch these by distance from the record's start: total count at +32, directory size at
    // +40 and directory offset at +48.
    b.U64(items.size()).U64(items.size()).U64(directory_size).U64(directory - base);
    body.locator = b.bytes().size();
    // The offset of the zip64 end record lies at +8 and the number of disks at +16.
    b.U32(0x07064B50).U32(0).U64(body.zip64_end - base).U32(1);
  }
  body.end = b.bytes().size();
  b.U32(0x06054B50).U16(0).U16(0);
  if (options.zip64_end) {
    // With every field set to its marker, the numbers can come only from the zip64 record. If the
    // reader ignored that record, it would have no usable directory position.
    b.U16(0xFFFF).U16(0xFFFF).U32(0xFFFFFFFF).U32(0xFFFFFFFF);
  } else {
    // The total count is the second of the two, at +10. The directory size follows at +12 and its
    // offset at +16, which is 6 bytes before the end of a body without a comment.
    b.U16(count).U16(count).U32(static_cast<std::uint32_t>(directory_size));
    b.U32(static_cast<std::uint32_t>(directory - base));
  }
  b.U16(static_cast<std::uint16_t>(options.comment.size())).Text(options.comment);
  body.bytes = b.bytes();
  return body;
}

// ---- Reading bodies ----

struct EntryRead {
  std::string name;
  ZonedTime modified;
  std::string content;
  std::string error;  // empty when the content was read to its end
};

struct BodyRead {
  std::string error;  // of opening the body
  std::vector<EntryRead> entries;
};

// Reads one entry to its end, in pieces of `piece` bytes.
EntryRead ReadEntry(const ZipReader& reader, std::size_t index, std::size_t piece = 4096) {
  const ZipEntry entry = reader.entry(index);
  EntryRead read{std::string(entry.name), entry.modified, {}, {}};
  auto [stream, error] = reader.OpenEntry(index);
  if (error) {
    read.error = error.message();
    return read;
  }
  Bytes buffer(piece);
  for (;;) {
    core::IoResult got = stream->Read(buffer);
    read.content.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got.count));
    if (got.error.is_eof()) return read;
    if (got.error) {
      read.error = got.error.message();
      return read;
    }
  }
}

BodyRead ReadBody(core::IReaderAt& source, std::int64_t size) {
  BodyRead result;
  auto [reader, error] = ZipReader::Open(source, size);
  if (error) {
    result.error = error.message();
    return result;
  }
  for (std::size_t i = 0; i < reader.count(); ++i) result.entries.push_back(ReadEntry(reader, i));
  return result;
}

BodyRead ReadBody(const Bytes& bytes) {
  // The source must outlive the reader, which goes back to it for each entry. Both are gone when
  // this returns, and the result holds copies.
  MemorySource source(bytes);
  return ReadBody(source, source.size());
}

// Drains the entries as well but drops their errors, so an empty result says only that the archive
// opened.
std::string OpenError(const Bytes& bytes) { return ReadBody(bytes).error; }

// The error of the only entry, or of opening when that fails.
std::string EntryError(const Bytes& bytes) {
  BodyRead read = ReadBody(bytes);
  // The prefix keeps a failure to open from passing for an entry error with the same text, such as
  // kNotValid, which can come from either.
  if (!read.error.empty()) return "open: " + read.error;
  EXPECT_EQ(read.entries.size(), 1u);
  return read.entries.empty() ? "no entry" : read.entries[0].error;
}

// Three entries let a test damage the middle one and watch both neighbours. The last one is empty,
// so reading an entry without content is covered throughout.
const std::vector<Item> kThree = {
    {"\\index.html", "<html>hello, hello, hello</html>"},
    {"\\css\\site.css", "body { color: #333; }"},
    {"\\empty.txt", ""},
};

// ---- Opening ----

TEST(ZipReaderOpen, ReadsTheEntriesInDirectoryOrder) {
  BodyRead read = ReadBody(Build(kThree).bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.entries[i].name, kThree[i].name);
    EXPECT_EQ(read.entries[i].content, kThree[i].content);
    EXPECT_EQ(read.entries[i].error, "");
  }
}

TEST(ZipReaderOpen, TheEmptyArchiveHasNoEntries) {
  // The smallest valid archive is a lone end record: the signature, then 18 zero bytes for no
  // entries, an empty directory and no comment.
  Bytes empty = {0x50, 0x4B, 0x05, 0x06};
  empty.resize(22);
  BodyRead read = ReadBody(empty);
  EXPECT_EQ(read.error, "");
  EXPECT_TRUE(read.entries.empty());
}

TEST(ZipReaderOpen, RejectsBodiesWithoutAnEndRecord) {
  const Bytes good = Build(kThree).bytes;
  // The second body lacks the first byte of the signature, and the third lacks the last byte of
  // the comment length. In the last one the record begins 66,560 + 22 bytes before the end, beyond
  // the 65,535 + 22 that the longest comment can account for.
  const std::vector<Bytes> bodies = {
      {},
      Bytes(good.end() - 21, good.end()),  // the end record's last 21 bytes
      Bytes(good.begin(), good.end() - 1),
      Bytes(2000, 'x'),
      Concat({good, Bytes(66'560, 0)}),  // the end record too far from the end
  };
  for (const Bytes& body : bodies) EXPECT_EQ(OpenError(body), kNotValid) << body.size() << " bytes";
}

TEST(ZipReaderOpen, SearchesTheLastBlockThenTheLongestComment) {
  // With the 22 bytes of the record, a comment of 1002 puts its start exactly 1,024 bytes before
  // the end, and 1000 just inside that. A comment of 5000 needs the wider search, and 65,535 is
  // the most a 16-bit length can say.
  for (std::size_t length : {0, 1000, 1002, 5000, 65'535}) {
    EXPECT_EQ(OpenError(Build(kThree, WithComment(std::string(length, 'c'))).bytes), "")
        << "comment of " << length;
  }
  // Bytes after a comment are no reason to reject the body.
  EXPECT_EQ(OpenError(Concat({Build(kThree).bytes, Bytes(100, 0)})), "");
}

TEST(ZipReaderOpen, TheLastEndSignatureDecides) {
  // The comment holds something that looks like an end record whose own
  // comment runs past the end: the block counts as having no end record
  // and the real one before it is never considered.
  core::le::Builder fake;
  // A full 22-byte end record that claims 65,535 bytes of comment, more than follow it in either
  // body below.
  fake.U32(0x06054B50).U16(0).U16(0).U16(0).U16(0).U32(0).U32(0).U16(0xFFFF);
  const std::string comment(fake.bytes().begin(), fake.bytes().end());
  EXPECT_EQ(OpenError(Build(kThree, WithComment(comment)).bytes), kNotValid);
  // The 2000 spaces move the false record 2,022 bytes from the end, so the wider search has to
  // treat it in the same way.
  EXPECT_EQ(OpenError(Build(kThree, WithComment(comment + std::string(2000, ' '))).bytes), kNotValid);

  // A comment length running past the end rejects the body.
  Body body = Build(kThree, WithComment("note"));
  // The comment has 4 bytes, so a length of 5 reaches just one byte past the end.
  body.Put16(body.end + 20, 5);
  EXPECT_EQ(OpenError(body.bytes), kNotValid);
}

TEST(ZipReaderOpen, ChecksTheEntryCountModulo65536) {
  // Reading ends at the end record, too short to be taken for a header:
  // that error is what a count mismatch reports.
  Body body = Build(kThree);
  // Only the total count at +10 is changed; the count for this disk at +8 stays 3, which shows
  // that the total is the one compared.
  body.Put16(body.end + 10, 2);
  EXPECT_EQ(OpenError(body.bytes), kUnexpectedEof) << "fewer claimed than present";
  body.Put16(body.end + 10, 4);
  EXPECT_EQ(OpenError(body.bytes), kUnexpectedEof) << "more claimed than present";
  // With a comment behind it the end record is long enough, and lacks the
  // header's signature.
  Body commented = Build(kThree, WithComment(std::string(30, ' ')));
  // The end record and comment give 22 + 30 = 52 bytes, enough for a 46-byte header to be read and
  // then rejected by its signature.
  commented.Put16(commented.end + 10, 4);
  EXPECT_EQ(OpenError(commented.bytes), kNotValid);

  // Zip64 counts compare modulo 65,536 too.
  Body zip64 = Build(kThree, WithZip64End());
  // 65,539 modulo 65,536 is 3, the number of headers present, so the archive opens.
  zip64.Put64(zip64.zip64_end + 32, 65'536 + 3);
  EXPECT_EQ(OpenError(zip64.bytes), "");
}

TEST(ZipReaderOpen, ReportsTheErrorThatEndedTheDirectory) {
  Body cut = Build(kThree);
  // Two headers are read before the third fails. The count says 3, so the mismatch brings out the
  // error that stopped the reading.
  cut.Put16(cut.central[2] + 28, 0xFFFF);  // last name runs past the end
  EXPECT_EQ(OpenError(cut.bytes), kUnexpectedEof);

  Body unsigned_header = Build(kThree);
  unsigned_header.IncrementByte(unsigned_header.central[1]);
  EXPECT_EQ(OpenError(unsigned_header.bytes), kNotValid);

  // When the count agrees with the headers read, what stopped the reading
  // does not matter.
  Body short_count = Build(kThree);
  short_count.Put16(short_count.central[2] + 28, 0xFFFF);
  short_count.Put16(short_count.end + 10, 2);
  EXPECT_EQ(OpenError(short_count.bytes), "");
}

TEST(ZipReaderOpen, RejectsADirectoryOutsideTheBody) {
  Body body = Build(kThree);
  const auto directory_size = static_cast<std::uint32_t>(body.end - body.central[0]);
  // The directory should start at the end record's position minus this size. The size chosen is
  // the end record's position plus 1, which gives a start of -1, the nearest value outside the
  // body.
  body.Put32(body.end + 12, directory_size + static_cast<std::uint32_t>(body.central[0]) + 1);
  EXPECT_EQ(OpenError(body.bytes), kNotValid) << "directory starts before the body";
  body.Put32(body.end + 12, 0xFFFFFFFF);
  EXPECT_EQ(OpenError(body.bytes), kNotValid) << "marker without zip64 records";
}

// The recorded offsets are too small by the length of the prefix, here 38. The reader can find
// that shift from the end record's position minus the directory size minus the recorded directory
// offset, and must apply it to the local headers as well.
TEST(ZipReaderOpen, FindsAnArchiveAfterOtherBytes) {
  const std::string prefix = "#!/bin/sh\necho self-extracting\nexit 0\n";
  BodyRead read = ReadBody(Build(kThree, WithPrefix(prefix)).bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].content, kThree[0].content);
  EXPECT_EQ(read.entries[1].content, kThree[1].content);
}

TEST(ZipReaderOpen, TrustsTheRecordedOffsetWhenAHeaderIsThere) {
  // The end record understates the directory size by the first header, so
  // the size suggests bytes before the archive; but the directory offset
  // itself holds a header, so the offsets are taken as recorded.
  Body body = Build(kThree);
  // The size now covers the directory from its second header on. It points 57 bytes too far, the
  // length of the first header: 46 fixed bytes and an 11-byte name. Were that taken for a prefix,
  // the first entry would be lost.
  const auto understated = static_cast<std::uint32_t>(body.end - body.central[1]);
  body.Put32(body.end + 12, understated);
  BodyRead read = ReadBody(body.bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[0].content, kThree[0].content);
}

TEST(ZipReaderOpen, ReadsZip64Records) {
  std::vector<Item> items = kThree;
  // Only one entry uses the zip64 field, so 32-bit and 64-bit entries have to work side by side in
  // one directory.
  items[1].zip64 = true;
  BodyRead read = ReadBody(Build(items, WithZip64End()).bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  EXPECT_EQ(read.entries[1].content, items[1].content);
  EXPECT_EQ(read.entries[1].error, "");
}

TEST(ZipReaderOpen, ChecksTheZip64Locator) {
  Body garbage = Build(kThree, WithZip64End());
  garbage.Put64(garbage.locator + 8, 3);  // points into the first entry's header
  EXPECT_EQ(OpenError(garbage.bytes), kNotValid);

  Body outside = Build(kThree, WithZip64End());
  // The zip64 end record has 56 bytes and only 55 remain from here, so it misses by a single byte.
  outside.Put64(outside.locator + 8, outside.bytes.size() - 55);
  EXPECT_EQ(OpenError(outside.bytes), "EOF");
  // Read as a signed number this offset would be -16. It must count as outside the body and not
  // wrap round to a position within it.
  outside.Put64(outside.locator + 8, 0xFFFFFFFFFFFFFFF0);
  EXPECT_EQ(OpenError(outside.bytes), "EOF");

  // A locator for another disk does not count: the 32-bit markers remain.
  Body other_disk = Build(kThree, WithZip64End());
  other_disk.Put32(other_disk.locator + 16, 2);
  EXPECT_EQ(OpenError(other_disk.bytes), kNotValid);

  Body huge = Build(kThree, WithZip64End());
  huge.Put64(huge.zip64_end + 48, 0x8000000000000000);
  EXPECT_EQ(OpenError(huge.bytes), kNotValid) << "directory offset above 2^63 - 1";
  huge = Build(kThree, WithZip64End());
  huge.Put64(huge.zip64_end + 40, 0xFFFFFFFFFFFFFFFF);
  EXPECT_EQ(OpenError(huge.bytes), kNotValid) << "directory size above 2^63 - 1";
}

TEST(ZipReaderOpen, NeedsTheZip64FieldForCompressedSizeAndOffset) {
  std::vector<Item> items = {{"\\a.txt", "alpha"}};
  Body body = Build(items);
  // The entry has no zip64 field, so there is nothing the marker could refer to.
  body.Put32(body.central[0] + 20, 0xFFFFFFFF);
  EXPECT_EQ(OpenError(body.bytes), kNotValid) << "compressed size";
  body = Build(items);
  body.Put32(body.central[0] + 42, 0xFFFFFFFF);
  EXPECT_EQ(OpenError(body.bytes), kNotValid) << "local header offset";

  // The uncompressed size is taken at face value; reading then runs out of
  // data long before it, without buffering for the claimed size.
  body = Build(items);
  body.Put32(body.central[0] + 24, 0xFFFFFFFF);
  EXPECT_EQ(EntryError(body.bytes), kUnexpectedEof);

  // A zip64 field too short for the offset it must supply.
  items[0].zip64 = true;
  body = Build(items);
  // Skips the 46-byte header, the 6-byte name and the field's 2-byte id to reach its length. The
  // two sizes can still be supplied, but the offset marker is left without a value.
  body.Put16(body.central[0] + 46 + 6 + 2, 16);  // data size: two values
  EXPECT_EQ(OpenError(body.bytes), kNotValid);
}

// The reader leaves names alone: parent steps, drive letters, an empty name and an embedded NUL
// come through unchanged. Whoever turns a name into a path has to check it.
TEST(ZipReaderOpen, HandsOutNamesAsStored) {
  const std::vector<std::string> names = {"\\..\\x", "C:\\x", "", std::string("a\0b", 3), "d/"};
  std::vector<Item> items;
  for (const std::string& name : names) items.push_back({name, ""});
  BodyRead read = ReadBody(Build(items).bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(read.entries[i].name, names[i]);
}

TEST(ZipReaderOpen, ReservesNothingForAClaimedCount) {
  // 2^62 entries claimed, one present: reserving for the claim would throw.
  Body body = Build({{"\\a", "a"}}, WithZip64End());
  // 2^62 is 0 modulo 65,536 while one header is present, so the counts differ and opening fails
  // with an ordinary error.
  body.Put64(body.zip64_end + 32, std::uint64_t{1} << 62);
  EXPECT_EQ(OpenError(body.bytes), kNotValid);
}

// The directory's records in reverse order, as another writer may list
// them: the offsets then fall from entry to entry.
Body Reversed(Body body) {
  const std::size_t count = body.central.size();
  std::vector<Bytes> records;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? body.central[i + 1] : body.end;
    records.emplace_back(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.central[i]),
                         body.bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  std::size_t at = body.central[0];
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& record = records[count - 1 - i];
    std::copy(record.begin(), record.end(), body.bytes.begin() + static_cast<std::ptrdiff_t>(at));
    body.central[i] = at;  // the i-th record as the directory lists them now
    at += record.size();
  }
  return body;
}

TEST(ZipReaderOpen, RefusesEntriesThatShareBytes) {
  // Each case breaks one record of an otherwise sound body; refused as a
  // whole when it is opened, before any entry is read.
  std::vector<Item> zip64_items = kThree;
  zip64_items[2].zip64 = true;
  struct Case {
    const char* what;
    Body body;
    std::function<void(Body&)> damage;
  };
  const std::vector<Case> cases = {
      {"two directory records point at one local header", Build(kThree),
       [](Body& b) { b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.local[0])); }},
      {"a compressed size running into the next local header", Build(kThree),
       [](Body& b) { b.Put32(b.central[0] + 20, static_cast<std::uint32_t>(b.local[1] - b.data[0] + 1)); }},
      {"the last entry's data running into the directory", Build(kThree),
       [](Body& b) { b.Put32(b.central[2] + 20, static_cast<std::uint32_t>(b.central[0] - b.data[2] + 1)); }},
      {"a local header inside the directory", Build(kThree),
       [](Body& b) { b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.central[0] + 4)); }},
      {"a local header past the body", Build(kThree),
       [](Body& b) { b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.bytes.size() - 29)); }},
      {"a zip64 offset pointing back at the first entry", Build(zip64_items, WithZip64End()),
       [](Body& b) { b.Put64(b.central[2] + 46 + 10 + 4 + 16, 0); }},
      {"records out of order that overlap", Reversed(Build(kThree)),
       [](Body& b) { b.Put32(b.central[1] + 42, static_cast<std::uint32_t>(b.local[0] + 1)); }},
      {"overlap behind bytes before the archive", Build(kThree, WithPrefix("#!/bin/sh\n")),
       [](Body& b) { b.Put32(b.central[2] + 42, static_cast<std::uint32_t>(b.local[1] - b.local[0])); }},
  };
  for (const Case& c : cases) {
    Body body = c.body;
    EXPECT_EQ(OpenError(body.bytes), "") << c.what << ": sound before the damage";
    c.damage(body);
    EXPECT_EQ(OpenError(body.bytes), kNotValid) << c.what;
  }
}

TEST(ZipReaderOpen, TakesEntriesInAnyOrderThatShareNoBytes) {
  BodyRead read = ReadBody(Reversed(Build(kThree)).bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(read.entries[i].name, kThree[2 - i].name);
    EXPECT_EQ(read.entries[i].content, kThree[2 - i].content);
    EXPECT_EQ(read.entries[i].error, "");
  }
  // Stored data that ends exactly where the directory begins.
  read = ReadBody(Build({{"\\a", "alpha"}, {"\\b", "bravo", kStored, false}}).bytes);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries[1].content, "bravo");
}

TEST(ZipReaderOpen, EntriesOutOfOrderKeepTheirOwnLimits) {
  // Each entry's data must end by the local header that follows it in the
  // body, whatever its place in the directory: lengths of a local header
  // that move the data past it damage that entry alone.
  for (const std::size_t damaged : {0, 1, 2}) {
    Body body = Reversed(Build(kThree));
    const std::size_t in_body = 2 - damaged;  // the directory lists them backwards
    body.Put16(body.local[in_body] + 28, 40);
    BodyRead read = ReadBody(body.bytes);
    ASSERT_EQ(read.error, "") << "the directory is still sound";
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(read.entries[i].error, i == damaged ? kNotValid : "")
          << "entry " << damaged << " damaged: entry " << i;
    }
  }
}

TEST(ZipReaderOpen, TakesEverySizeAndOffsetFromZip64Fields) {
  std::vector<Item> items = kThree;
  for (Item& item : items) item.zip64 = true;
  const Body body = Build(items, WithZip64End());
  MemorySource source(body.bytes);
  auto [reader, error] = ZipReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(reader.count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const ZipEntry entry = reader.entry(i);
    EXPECT_EQ(entry.local_header_offset, static_cast<std::int64_t>(body.local[i]));
    EXPECT_EQ(entry.uncompressed_size, items[i].content.size());
    EXPECT_EQ(entry.compressed_size, body.descriptor[i] - body.data[i]);
    // The next entry's offset, from its own zip64 field, bounds the data.
    EXPECT_EQ(entry.data_limit, static_cast<std::int64_t>(i + 1 < 3 ? body.local[i + 1] : body.central[0]));
    EXPECT_EQ(ReadEntry(reader, i).content, items[i].content);
  }
}

TEST(ZipReaderOpen, HandsOutEachNameFollowedByANul) {
  // Names of every length from 0, each followed by an extra field, then a
  // name with none, the last header's end at the directory's end.
  std::vector<Item> items;
  for (std::size_t length = 0; length < 20; ++length) {
    items.push_back({std::string(length, static_cast<char>('a' + length)), "x"});
    items.back().extra = ExtendedTimestamp(kMarch15);
  }
  items.push_back({"\\last", "x"});
  MemorySource source(Build(items).bytes);
  auto [reader, error] = ZipReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(reader.count(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string_view name = reader.name(i);
    EXPECT_EQ(name, items[i].name);
    EXPECT_EQ(name.data()[name.size()], '\0') << items[i].name;
    EXPECT_EQ(reader.entry(i).name.data(), name.data());
    if (!items[i].extra.empty()) {
      EXPECT_EQ(reader.entry(i).modified.instant, (core::Instant{kMarch15, 0})) << items[i].name;
    }
  }
}

TEST(ZipReaderOpen, MakesRoomForADirectoryLargerThanItClaims) {
  // The end record claims one header; the recorded offset holds one, so
  // every header up to the end record is read, in few reads all the same.
  std::vector<Item> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"\\file" + std::to_string(i), "", kStored});
  Body body = Build(items);
  body.Put32(body.end + 12, 46 + 9);
  MemorySource source(body.bytes);
  auto [reader, error] = ZipReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(reader.count(), 2000u);
  EXPECT_EQ(reader.name(1999), "\\file1999");
  EXPECT_LT(source.reads, 20);
}

TEST(ZipReaderOpen, ReadsTheDirectoryInFewReads) {
  std::vector<Item> items;
  for (int i = 0; i < 2000; ++i) items.push_back({"\\file" + std::to_string(i), "", kStored});
  MemorySource source(Build(items).bytes);
  auto [reader, error] = ZipReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(reader.count(), 2000u);
  EXPECT_LT(source.reads, 10);
}

TEST(ZipReaderOpen, PassesReadErrorsOn) {
  // Reads, in order: the end search, the directory, then per entry its
  // local header, and its data with the descriptor after it.
  const Bytes body = Build(kThree).bytes;
  const auto size = static_cast<std::int64_t>(body.size());
  const std::string failure = FailingSource::Failure().message();
  for (int first_failing : {0, 1}) {
    FailingSource source(body, first_failing);
    EXPECT_EQ(ReadBody(source, size).error, failure) << "read " << first_failing;
  }
  for (int first_failing : {2, 3}) {
    FailingSource source(body, first_failing);
    BodyRead read = ReadBody(source, size);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.entries.at(0).error, failure) << "read " << first_failing;
  }
}

TEST(ZipReaderOpen, ReadsNothingPastTheGivenSize) {
  // The source goes on after the body; the reader must not look there.
  const Bytes body = Build(kThree).bytes;
  // The size passed below is the body's, not the source's, so only that argument tells the reader
  // where the archive stops.
  MemorySource source(Concat({body, Bytes(30, 0xEE)}));
  EXPECT_EQ(ReadBody(source, static_cast<std::int64_t>(body.size())).entries.size(), 3u);
}

// ---- Entry content ----

TEST(ZipReaderEntry, ReadsStoredEntriesWithoutDescriptors) {
  std::vector<Item> items = {{"a.txt", "stored as it is", kStored, false},
                             {"b.txt", "deflated without descriptor", kDeflate, false}};
  BodyRead read = ReadBody(Build(items).bytes);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries[0].content, items[0].content);
  EXPECT_EQ(read.entries[0].error, "");
  EXPECT_EQ(read.entries[1].content, items[1].content);
  EXPECT_EQ(read.entries[1].error, "");
}

TEST(ZipReaderEntry, DeliversTheSameBytesWhateverTheReadSize) {
  std::string big;
  for (int i = 0; i < 20'000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  for (std::uint16_t method : {kStored, kDeflate}) {
    MemorySource source(Build({{"\\big.csv", big, method}}).bytes);
    auto [reader, error] = ZipReader::Open(source, source.size());
    ASSERT_FALSE(error);
    for (std::size_t piece : {1, 7, 65'536}) {
      EntryRead read = ReadEntry(reader, 0, piece);
      EXPECT_EQ(read.error, "");
      EXPECT_EQ(read.content, big) << "method " << method << ", pieces of " << piece;
    }
  }
}

TEST(ZipReaderEntry, ChecksTheCrc) {
  Body descriptor = Build({{"\\a", "alpha"}});
  // Four bytes in, past the signature, is the descriptor's CRC-32. It now disagrees with the
  // directory.
  descriptor.IncrementByte(descriptor.descriptor[0] + 4);
  EXPECT_EQ(EntryError(descriptor.bytes), kChecksum) << "descriptor CRC";

  // Central and descriptor agree, the data does not.
  Body both = Build({{"\\a", "alpha"}});
  // The same byte is raised in both places so that the two records still match each other. Only a
  // CRC computed from the data can then reveal the difference.
  both.IncrementByte(both.descriptor[0] + 4);
  both.IncrementByte(both.central[0] + 16);
  EXPECT_EQ(EntryError(both.bytes), kChecksum) << "computed CRC";

  // Without a descriptor the CRC counts only when it is not 0.
  Body plain = Build({{"\\a", "alpha", kStored, false}});
  plain.IncrementByte(plain.central[0] + 16);
  EXPECT_EQ(EntryError(plain.bytes), kChecksum);
  // The value 0 is treated as not recorded, so the content is accepted although its real CRC-32 is
  // different.
  plain.Put32(plain.central[0] + 16, 0);
  EXPECT_EQ(EntryError(plain.bytes), "");
}

TEST(ZipReaderEntry, ReadsTheDescriptorWithTheDatasLastRead) {
  // Deflate data is read into the inflater's own buffer, which takes the
  // descriptor's first bytes too: two reads an entry. Stored data goes to
  // the caller's buffer, past which nothing is written: its descriptor
  // takes a read of its own.
  struct Case {
    const char* what;
    Item item;
    int reads;
  };
  const std::vector<Case> cases = {
      {"deflated", {"\\a", "alpha"}, 2},
      {"deflated, without a descriptor", {"\\a", "alpha", kDeflate, false}, 2},
      {"stored", {"\\a", "alpha", kStored}, 3},
      {"stored, without a descriptor", {"\\a", "alpha", kStored, false}, 2},
  };
  for (const Case& c : cases) {
    MemorySource source(Build({c.item}).bytes);
    auto [reader, error] = ZipReader::Open(source, source.size());
    ASSERT_FALSE(error) << c.what << ": " << error.message();
    const int before = source.reads;
    const EntryRead read = ReadEntry(reader, 0, 1 << 20);
    EXPECT_EQ(read.error, "") << c.what;
    EXPECT_EQ(read.content, c.item.content) << c.what;
    EXPECT_EQ(source.reads - before, c.reads) << c.what;
  }

  // A stored entry's descriptor is checked just the same.
  Body stored = Build({{"\\a", "alpha", kStored}});
  stored.IncrementByte(stored.descriptor[0] + 4);
  EXPECT_EQ(EntryError(stored.bytes), kChecksum);
}

TEST(ZipReaderEntry, ReadsDescriptorsWithAndWithoutSignature) {
  // Without its signature the descriptor starts with the CRC-32.
  Body body = Build({{"\\a", "alpha"}});
  body.bytes.erase(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]),
                   body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0] + 4));
  // Erasing the signature moved the directory 4 bytes forward, and the end record has to say so.
  // Its offset field starts 6 bytes before the end, ahead of the 2-byte comment length.
  body.Put32(body.bytes.size() - 6, static_cast<std::uint32_t>(body.central[0] - 4));
  EXPECT_EQ(EntryError(body.bytes), "");
}

TEST(ZipReaderEntry, NoDescriptorCanBeCutShortByTheBodysEnd) {
  // A compressed size reaching to the body's end, where the descriptor
  // after it would be cut short, runs into the directory: the body is
  // refused when it is opened.
  Body body = Build({{"\\a", "alpha"}});
  const auto to_end = static_cast<std::uint32_t>(body.bytes.size() - body.data[0] - 2);
  body.Put32(body.central[0] + 20, to_end);
  EXPECT_EQ(OpenError(body.bytes), kNotValid);
}

TEST(ZipReaderEntry, ChecksTheSize) {
  Body longer = Build({{"\\a", "alpha"}});
  // The content has 5 bytes, so recorded sizes of 4 and 6 miss it by one on each side, and the two
  // directions give different errors.
  longer.Put32(longer.central[0] + 24, 4);
  EXPECT_EQ(EntryError(longer.bytes), kNotValid) << "more data than recorded";

  Body shorter = Build({{"\\a", "alpha"}});
  shorter.Put32(shorter.central[0] + 24, 6);
  EXPECT_EQ(EntryError(shorter.bytes), kUnexpectedEof) << "less data than recorded";

  Body stored = Build({{"\\a", "alpha", kStored}});
  // One of the five stored bytes is cut off. The data runs out before the recorded size is
  // reached, which is noticed ahead of any CRC.
  stored.Put32(stored.central[0] + 20, 4);
  EXPECT_EQ(EntryError(stored.bytes), kUnexpectedEof) << "stored data cut short";
}

TEST(ZipReaderEntry, ReportsCorruptDeflateData) {
  struct Case {
    Bytes data;
    std::string error;
  };
  // Offsets count the compressed bytes consumed when the fault shows. Block type 3 is seen in the
  // first byte, giving 1. The stored block in the second case has length 5 but a complement of 0
  // where 0xFFFA belongs, seen after 1 + 2 + 2 = 5 bytes.
  const std::vector<Case> cases = {
      {{0x07, 0, 0, 0, 0}, "flate: corrupt input before offset 1"},  // block type 3
      {{0x01, 0x05, 0x00, 0x00, 0x00, 'h', 'e', 'l', 'l', 'o'}, "flate: corrupt input before offset 5"},
      {{0x00, 0x00, 0x00, 0xFF, 0xFF}, kUnexpectedEof},  // no final block
      {{}, kUnexpectedEof},
      // 11 good bytes in a stored block, then a block of type 3: the size
      // check (5 recorded) fails before the decoder meets the fault.
      {{0x00, 0x0B, 0x00, 0xF4, 0xFF, 'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', 0x07},
       kNotValid},
  };
  for (const Case& c : cases) {
    Body body = Build({{"\\a", "hello"}});
    const Bytes original(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.data[0]),
                         body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]));
    body.bytes.erase(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.data[0]),
                     body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]));
    body.bytes.insert(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.data[0]), c.data.begin(),
                      c.data.end());
    // When the new data is shorter, this unsigned difference wraps round, and adding it to the
    // position below wraps back to the right value. With 7 bytes replaced by 5, the sum is the old
    // position minus 2.
    const std::size_t shift = c.data.size() - original.size();
    const std::size_t central = body.central[0] + shift;
    // Has to match the new data's length, because the descriptor is looked for right behind it.
    body.Put32(central + 20, static_cast<std::uint32_t>(c.data.size()));
    // The directory's size is unchanged, so only its offset in the end record needs correcting.
    body.Put32(body.bytes.size() - 6, static_cast<std::uint32_t>(central));
    EXPECT_EQ(EntryError(body.bytes), c.error);
  }
}

TEST(ZipReaderEntry, CountsTheCorruptOffsetInCompressedBytes) {
  // 4,000 good bytes of stored blocks, then a block of type 3.
  const std::string text(4000, 'z');
  Body body = Build({{"\\a", text}});
  core::le::Builder data;
  // A stored block is a header byte, the length, its bitwise complement and the raw bytes, 5 +
  // 4000 in all. The faulty block's byte is number 4006, the offset expected below.
  data.Bytes(Bytes{0x00}).U16(4000).U16(static_cast<std::uint16_t>(~4000)).Text(text);
  data.Bytes(Bytes{0x07});
  const Bytes& bytes = data.bytes();
  body.bytes.erase(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.data[0]),
                   body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]));
  body.bytes.insert(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.data[0]), bytes.begin(), bytes.end());
  // The new data is followed by the untouched 16-byte descriptor and then by the directory.
  const std::size_t central = body.data[0] + bytes.size() + 16;
  body.Put32(central + 20, static_cast<std::uint32_t>(bytes.size()));
  body.Put32(body.bytes.size() - 6, static_cast<std::uint32_t>(central));
  EXPECT_EQ(EntryError(body.bytes), "flate: corrupt input before offset 4006");
}

TEST(ZipReaderEntry, IgnoresBytesAfterTheFinalBlock) {
  // The compressed size takes in the descriptor's bytes; the descriptor is
  // then looked for after them, so it is written twice.
  Body body = Build({{"\\a", "alpha"}});
  // Copied out first because vector::insert must not be given a range of the vector it changes.
  const Bytes descriptor(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]),
                         body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0] + 16));
  body.bytes.insert(body.bytes.begin() + static_cast<std::ptrdiff_t>(body.descriptor[0]), descriptor.begin(),
                    descriptor.end());
  const std::size_t central = body.central[0] + 16;
  // Counts the first descriptor as part of the data. The Deflate stream ends before it, and its 16
  // bytes are passed over until the second one is read.
  body.Put32(central + 20, static_cast<std::uint32_t>(body.descriptor[0] + 16 - body.data[0]));
  body.Put32(body.bytes.size() - 6, static_cast<std::uint32_t>(central));
  EXPECT_EQ(EntryError(body.bytes), "");
}

TEST(ZipReaderEntry, ChecksTheLocalHeaderOnOpen) {
  Body signature = Build(kThree);
  signature.IncrementByte(signature.local[1] + 3);
  BodyRead read = ReadBody(signature.bytes);
  ASSERT_EQ(read.error, "") << "the directory is still sound";
  EXPECT_EQ(read.entries[0].error, "");
  EXPECT_EQ(read.entries[1].error, kNotValid);
  EXPECT_EQ(read.entries[2].error, "");

  // Only the local header's own name and extra lengths place the data: a
  // shorter extra field than the directory's moves it to the front.
  Item unknown_field{"\\a", "alpha", kStored, false};
  unknown_field.extra = {0xFE, 0xCA, 0x00, 0x00};  // an unknown field, no data
  Body shorter_extra = Build({unknown_field, kThree[1]});
  shorter_extra.Put16(shorter_extra.local[0] + 28, 2);
  BodyRead shifted = ReadBody(shorter_extra.bytes);
  ASSERT_EQ(shifted.error, "");
  EXPECT_EQ(shifted.entries.at(0).content, std::string("\0\0alp", 5));
  EXPECT_EQ(shifted.entries.at(0).error, kChecksum);
  EXPECT_EQ(shifted.entries.at(1).error, "");

  // Lengths that move the data past the next entry's local header, or
  // past the directory for the last entry, damage that entry alone.
  for (const std::size_t damaged : {0, 2}) {
    for (const std::size_t field : {26, 28}) {  // name length, extra field length
      Body longer = Build(kThree);
      longer.Put16(longer.local[damaged] + field, 40);
      BodyRead moved = ReadBody(longer.bytes);
      ASSERT_EQ(moved.error, "") << "the directory is still sound";
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(moved.entries[i].error, i == damaged ? kNotValid : "")
            << "entry " << damaged << ", field " << field << ": entry " << i;
      }
    }
  }
}

TEST(ZipReaderErrors, TellADamagedArchiveFromAFailedRead) {
  MemorySource empty(Bytes{});
  EXPECT_EQ(ZipReader::Open(empty, 0).error.code(), core::ErrorCode::damaged);

  // A zip64 end record outside the body reads "EOF", yet is no end of data.
  Body outside = Build(kThree, WithZip64End());
  outside.Put64(outside.locator + 8, outside.bytes.size() - 55);
  MemorySource source(outside.bytes);
  const core::Error open_error = ZipReader::Open(source, source.size()).error;
  EXPECT_EQ(open_error.message(), "EOF");
  EXPECT_EQ(open_error.code(), core::ErrorCode::damaged);
  EXPECT_FALSE(open_error.is_eof());

  // A failed check while reading.
  Body crc = Build(kThree);
  crc.Put32(crc.central[0] + 16, 0x12345678);
  MemorySource crc_source(crc.bytes);
  auto [crc_reader, crc_open_error] = ZipReader::Open(crc_source, crc_source.size());
  ASSERT_FALSE(crc_open_error) << crc_open_error.message();
  auto [stream, stream_error] = crc_reader.OpenEntry(0);
  ASSERT_FALSE(stream_error) << stream_error.message();
  Bytes buffer(4096);
  core::IoResult read;
  while (!read.error) read = stream->Read(buffer);
  EXPECT_EQ(read.error.message(), kChecksum);
  EXPECT_EQ(read.error.code(), core::ErrorCode::damaged);

  // A read error of the source keeps its own code.
  const Bytes body = Build(kThree).bytes;
  FailingSource failing(body, 0);
  EXPECT_EQ(ZipReader::Open(failing, static_cast<std::int64_t>(body.size())).error.code(),
            core::ErrorCode::io);
}

TEST(ZipReaderEntry, RefusesUnknownMethodsOnOpen) {
  Body body = Build(kThree);
  // Only the directory's method changes and the local header still says Deflate, so the
  // directory's value is the one that decides.
  body.Put16(body.central[1] + 10, 12);
  BodyRead read = ReadBody(body.bytes);
  ASSERT_EQ(read.error, "");
  EXPECT_EQ(read.entries[0].error, "");
  EXPECT_EQ(read.entries[1].error, "zip: unsupported compression algorithm");
}

TEST(ZipReaderEntry, DirectoryEntriesHaveNoContent) {
  Body body = Build({{"docs/", "", kStored, false}});
  EXPECT_EQ(EntryError(body.bytes), "");
  // A name ending in a slash marks a directory. A recorded size of 5 contradicts that and is
  // refused, though the archive itself still opens.
  body.Put32(body.central[0] + 24, 5);
  EXPECT_EQ(EntryError(body.bytes), kNotValid);
}

TEST(ZipReaderEntry, RoundTripsWhatTheWriterWrites) {
  // Declared ahead of the writer that refers to it, and so destroyed after it.
  struct Sink : core::IWriter {
    core::IoResult Write(core::ByteView data) override {
      bytes.insert(bytes.end(), data.begin(), data.end());
      return {data.size(), {}};
    }
    Bytes bytes;
  } sink;
  std::string big;
  // The long long counter matters: i * i reaches almost 10^10, which would overflow a 32-bit int.
  for (long long i = 0; i < 100'000; ++i) big += static_cast<char>('a' + (i * i) % 26);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"\\index.html", "<p>hi</p>"}, {"\\empty", ""}, {"\\big.txt", big}};
  ZipWriter writer(sink);
  for (const auto& [name, content] : files) {
    ASSERT_EQ(writer.AddEntry({name, {kMarch15, 0}, kUtcPlus8}).value, AddStatus::added);
    ASSERT_FALSE(writer.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()}));
  }
  // Must come before the bytes are read back, since an archive cannot be opened without its
  // directory and end record.
  ASSERT_FALSE(writer.Finish());

  BodyRead read = ReadBody(sink.bytes);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.entries.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(read.entries[i].name, files[i].first);
    EXPECT_EQ(read.entries[i].content, files[i].second);
    EXPECT_EQ(read.entries[i].error, "");
    EXPECT_EQ(read.entries[i].modified.instant, (core::Instant{kMarch15, 0}));
    // The zip fields hold no offset as such. The reader gets it back from the gap between the
    // local DOS reading and the instant, here 28,800 seconds.
    EXPECT_EQ(read.entries[i].modified.utc_offset, kUtcPlus8);
  }
}

// ---- Modification times ----

struct TimeCase {
  const char* what;
  std::uint16_t dos_time;
  std::uint16_t dos_date;
  Bytes extra;
  core::Instant instant;
  std::int32_t utc_offset;
};

TEST(ZipReaderTime, CombinesTheDosFieldsAndTheInstant) {
  // Seconds from 1601 to 1970, 11,644,473,600, times the 10,000,000 ticks of 100 ns in a second.
  constexpr std::uint64_t kTicks1601To1970 = 116'444'736'000'000'000;
  // The expected offset is the DOS reading taken as UTC minus the instant, rounded to a quarter
  // hour, or 0 outside -12:00 to +14:00. One second past kMarch15 leaves 28,799, which rounds to
  // 28,800. A gap of 450 seconds rounds up to 900, while an instant 100 ns later leaves slightly
  // less than half a quarter and gives 0.
  const std::vector<TimeCase> cases = {
      {"DOS fields alone, read as UTC", kMarch15Time, kMarch15Date, {}, {1710498644, 0}, 0},
      {"UTC+8", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15), {kMarch15, 0}, kUtcPlus8},
      {"a second past the DOS resolution", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 + 1),
       {kMarch15 + 1, 0}, kUtcPlus8},
      // 1979-12-31 23:59:58 at UTC+1: the DOS date wraps to 2107, far out of range.
      {"1979", 0xBF7D, 0xFF9F, ExtendedTimestamp(315'529'198), {315'529'198, 0}, 0},
      {"2106", 0xBF7D, 0xEB9F, ExtendedTimestamp(0xFFFFFFFF), {4'294'967'295, 0}, 0},
      {"both DOS fields 0", 0, 0, ExtendedTimestamp(kMarch15), {kMarch15, 0}, 0},
      // 2024-03-15 00:00:00 on a clock at UTC+5.
      {"only the date", 0, kMarch15Date, ExtendedTimestamp(1710442800), {1710442800, 0}, 5 * 3600},
      {"+14:00 is in range", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 + 8 * 3600 - 14 * 3600),
       {kMarch15 - 6 * 3600, 0}, 14 * 3600},
      {"+14:15 is not", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 - 6 * 3600 - 900),
       {kMarch15 - 6 * 3600 - 900, 0}, 0},
      {"-12:00 is in range", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 + 20 * 3600),
       {kMarch15 + 20 * 3600, 0}, -12 * 3600},
      {"-12:15 is not", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 + 20 * 3600 + 900),
       {kMarch15 + 20 * 3600 + 900, 0}, 0},
      {"half a quarter goes away from zero", kMarch15Time, kMarch15Date,
       ExtendedTimestamp(kMarch15 + 8 * 3600 - 450), {kMarch15 + 8 * 3600 - 450, 0}, 900},
      {"and below zero too", kMarch15Time, kMarch15Date, ExtendedTimestamp(kMarch15 + 8 * 3600 + 450),
       {kMarch15 + 8 * 3600 + 450, 0}, -900},
      {"NTFS ticks", kMarch15Time, kMarch15Date, NtfsTimes(kTicks1601To1970 + kMarch15 * 10'000'000ull + 5),
       {kMarch15, 500}, kUtcPlus8},
      {"NTFS nanoseconds count in the rounding", kMarch15Time, kMarch15Date,
       NtfsTimes(kTicks1601To1970 + (kMarch15 + 8 * 3600 - 450) * 10'000'000ull + 1),
       {kMarch15 + 8 * 3600 - 450, 100}, 0},
      {"NTFS before 1601", 0, 0, NtfsTimes(0xFFFFFFFFFFFFFFFF), {-11'644'473'601, 999'999'900}, 0},
      // The extreme tick counts, read as signed: about 29,000 years either
      // side of 1601, exact to the tick, and far from any offset.
      {"NTFS lowest count", kMarch15Time, kMarch15Date, NtfsTimes(0x8000000000000000),
       {-922'337'203'686 - 11'644'473'600, 522'419'200}, 0},
      {"NTFS highest count", kMarch15Time, kMarch15Date, NtfsTimes(0x7FFFFFFFFFFFFFFF),
       {922'337'203'685 - 11'644'473'600, 477'580'700}, 0},
      {"Unix field", kMarch15Time, kMarch15Date, UnixTimes(0x000D, kMarch15), {kMarch15, 0}, kUtcPlus8},
      {"old Unix field", kMarch15Time, kMarch15Date, UnixTimes(0x5855, kMarch15), {kMarch15, 0}, kUtcPlus8},
      {"the last field wins", kMarch15Time, kMarch15Date,
       Concat({UnixTimes(0x5855, 1), ExtendedTimestamp(kMarch15), UnixTimes(0x000D, kMarch15 - 3600)}),
       {kMarch15 - 3600, 0}, 9 * 3600},
      {"fields without a time are skipped", kMarch15Time, kMarch15Date,
       Concat({ExtendedTimestamp(kMarch15), Bytes{0x0D, 0, 4, 0, 1, 2, 3, 4},  // Unix, 4 bytes
               Bytes{0x55, 0x54, 5, 0, 0, 1, 2, 3, 4}}),                       // flag bit 0 clear
       {kMarch15, 0}, kUtcPlus8},
      {"a field running past the end ends the scan", kMarch15Time, kMarch15Date,
       Concat({ExtendedTimestamp(kMarch15), Bytes{0x55, 0x54, 9, 0, 1, 1, 2, 3, 4}}), {kMarch15, 0}, kUtcPlus8},
      // Month 0 and day 0 carry over like a calendar: 1979-11-30.
      {"DOS fields out of range", 0, 0, {}, {312'768'000, 0}, 0},
  };
  for (const TimeCase& c : cases) {
    Item item("\\t", "");
    item.dos_time = c.dos_time;
    item.dos_date = c.dos_date;
    // Build puts these bytes in both headers. The content is empty because only the time matters
    // here.
    item.extra = c.extra;
    BodyRead read = ReadBody(Build({item}).bytes);
    ASSERT_EQ(read.error, "") << c.what;
    EXPECT_EQ(read.entries[0].modified.instant, c.instant) << c.what;
    EXPECT_EQ(read.entries[0].modified.utc_offset, c.utc_offset) << c.what;
  }
}

}  // namespace
}  // namespace vorna::res::zip