#include "res/pack/packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/little_endian.h"
#include "core/platform/os.h"
#include "res/pack/frame.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace res::pack {
namespace {

using vorna_test::MemoryWriter;
using vorna_test::ScratchDir;

// Takes `limit` bytes, then fails every write.
class FailingWriter : public core::IWriter {
 public:
  explicit FailingWriter(std::size_t limit) : limit_(limit) {}
  core::IoResult Write(core::ByteView data) override {
    // A write that would cross the limit is refused whole, not cut short: with a limit of 20 and
    // 17 bytes taken, a write of 8 returns count 0 and leaves taken_ at 17.
    if (taken_ + data.size() > limit_) return {0, core::Error("write out.pak: no space left")};
    taken_ += data.size();
    return {data.size(), {}};
  }

 private:
  std::size_t limit_;
  std::size_t taken_ = 0;
};

// One central directory record of a body, as the packer wrote it.
struct CentralEntry {
  std::string name;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint32_t compressed_size = 0;
  std::uint32_t uncompressed_size = 0;
  // Counted from the start of the body, not of the pack, whose frame puts 25 bytes before it.
  std::uint32_t local_offset = 0;
};

// The frame and directory as read, without judgement: Parse does not compare trailer with the size
// of body, so a test that cares must do it.
struct ParsedPack {
  std::int64_t version = 0;
  std::int64_t trailer = 0;
  std::vector<std::uint8_t> body;
  std::vector<CentralEntry> entries;
};

// Reads the frame and the central directory of a small pack (no zip64).
ParsedPack Parse(const std::vector<std::uint8_t>& pack) {
  ParsedPack parsed;
  EXPECT_GE(pack.size(), 55u);
  // EXPECT_GE records the failure but does not stop, and the iterator arithmetic below needs the
  // bytes to be there. The bound is the smallest pack: 17 magic + 8 version + 22 end record + 8
  // trailer = 55.
  if (pack.size() < 55) return parsed;
  EXPECT_TRUE(std::equal(pack_magic.begin(), pack_magic.end(), pack.begin()));
  core::le::Reader frame(pack);
  frame.Skip(17);
  parsed.version = frame.I64();
  // Drops the 17 + 8 bytes in front and the 8 byte trailer, so that the archive's own offsets
  // index body directly.
  parsed.body.assign(pack.begin() + 25, pack.end() - 8);
  parsed.trailer = core::le::Reader(std::span(pack).last(8)).I64();

  // The end record is taken to be exactly the last 22 bytes, which holds only for an archive
  // without a comment. Otherwise the signature check below fails.
  core::le::Reader end(std::span(parsed.body).last(22));
  EXPECT_EQ(end.U32(), 0x06054B50u);
  end.Skip(4);
  const std::uint16_t count = end.U16();
  end.Skip(2);
  // The size of the directory is read only to move past it to the offset.
  end.U32();
  const std::uint32_t directory_offset = end.U32();
  core::le::Reader central(std::span(parsed.body).subspan(directory_offset));
  for (std::uint16_t i = 0; i < count; ++i) {
    CentralEntry entry;
    EXPECT_EQ(central.U32(), 0x02014B50u);
    // Steps over the two version fields; the skip of 6 after the flags covers method, time and
    // date.
    central.Skip(4);
    entry.flags = central.U16();
    central.Skip(6);
    entry.crc = central.U32();
    entry.compressed_size = central.U32();
    entry.uncompressed_size = central.U32();
    const std::uint16_t name_length = central.U16();
    const std::uint16_t extra_length = central.U16();
    central.Skip(10);  // comment length, disk, internal and external attributes
    entry.local_offset = central.U32();
    const auto name = central.Bytes(name_length);
    entry.name.assign(name.begin(), name.end());
    // Moves to the next record. An entry comment is not skipped, so a record with one would throw
    // off the signature check of the record after it.
    central.Skip(extra_length);
    parsed.entries.push_back(entry);
  }
  return parsed;
}

// The uncompressed data of an entry (raw Deflate after its local header).
std::string Inflate(const ParsedPack& pack, const CentralEntry& entry) {
  core::le::Reader local(std::span(pack.body).subspan(entry.local_offset));
  local.Skip(26);
  // The local name and extra lengths sit at offsets 26 and 28, after which the data begins. They
  // are read here, not taken from the directory, because the two extra fields may differ in
  // length.
  const std::size_t header = 30u + local.U16() + local.U16();
  // The compressed size comes from the directory: entries written with a data descriptor need not
  // have it in their local header.
  std::vector<std::uint8_t> in(pack.body.begin() + entry.local_offset + header,
                               pack.body.begin() + entry.local_offset + header +
                                   entry.compressed_size);
  // One spare byte gives an empty entry an output buffer too, and lets a stream one byte longer
  // than declared show up in the length of the result.
  std::string out(entry.uncompressed_size + 1, '\0');
  z_stream z{};
  // Negative window bits select raw Deflate, with no zlib header or checksum around it.
  inflateInit2(&z, -15);
  z.next_in = in.data();
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  inflateEnd(&z);
  return out;
}

std::vector<std::uint8_t> PackTree(const std::string& root, const Accept& accept = {}) {
  MemoryWriter out;
  const core::Error error = Pack(root, out, accept);
  EXPECT_FALSE(error) << error.message();
  return out.bytes;
}

TEST(Pack, EmptySourceGivesAFramedEmptyArchive) {
  ScratchDir dir;
  // The version is the time of packing in whole seconds, so it can only be bounded by clock
  // readings taken before and after.
  const std::int64_t before = core::os::Now().seconds;
  const auto pack = PackTree(dir.path());
  const std::int64_t after = core::os::Now().seconds;

  ASSERT_EQ(pack.size(), 55u);
  const ParsedPack parsed = Parse(pack);
  EXPECT_GE(parsed.version, before);
  EXPECT_LE(parsed.version, after);
  EXPECT_EQ(parsed.trailer, 22);
  // An archive without entries is just its end record: the signature, then 18 zero bytes for
  // counts, size, offset and comment length.
  std::vector<std::uint8_t> empty_archive(22, 0);
  empty_archive[0] = 0x50, empty_archive[1] = 0x4B, empty_archive[2] = 0x05, empty_archive[3] = 0x06;
  EXPECT_EQ(parsed.body, empty_archive);
}

TEST(Pack, EmptyFileAloneGivesOneEntryThatInflatesToNothing) {
  ScratchDir dir;
  dir.WriteFile("e.txt", "");
  const ParsedPack parsed = Parse(PackTree(dir.path()));
  ASSERT_EQ(parsed.entries.size(), 1u);
  const CentralEntry& entry = parsed.entries[0];
  EXPECT_EQ(entry.name, "\\e.txt");
  // Bit 3 says that a data descriptor follows the data, bit 11 that the name is UTF-8.
  EXPECT_EQ(entry.flags, 0x0808);
  EXPECT_EQ(entry.crc, 0u);
  EXPECT_EQ(entry.uncompressed_size, 0u);
  // Fixed parts take 30 + 46 + 22 = 98 bytes and the 6 byte name is stored twice, which leaves 34
  // for descriptor and extra fields. The compressed size is added because even empty data needs a
  // closing Deflate block.
  EXPECT_EQ(parsed.body.size(), 144u + entry.compressed_size);
  EXPECT_EQ(Inflate(parsed, entry), "");
}

TEST(Pack, TakesRegularFilesInWalkOrderAndSkipsDsStore) {
  ScratchDir dir;
  // No two names differ only in case, so that the tree is the same on file
  // systems that ignore case.
  for (const char* file : {"b.txt", "a.txt", "C.txt", "c\\d.txt", "c\\.DS_Store", ".DS_Store",
                           "x.DS_Store", "e\\.ds_store", "empty\\..\\z.txt"}) {
    dir.WriteFile(std::string("res\\") + file, std::string("content of ") + file);
  }
  std::filesystem::create_directories(dir.native("res/empty/deeper"));

  std::vector<std::string> offered;
  const ParsedPack parsed = Parse(PackTree(dir.path("res"), [&](const std::string& name) {
    offered.push_back(name);
    return name != "\\b.txt";
  }));

  // Byte order: upper case before lower case.
  const std::vector<std::string> walk_order = {"\\C.txt",         "\\a.txt",      "\\b.txt",
                                               "\\c\\d.txt",     "\\e\\.ds_store", "\\x.DS_Store",
                                               "\\z.txt"};
  EXPECT_EQ(offered, walk_order);
  std::vector<std::string> stored;
  for (const CentralEntry& e : parsed.entries) stored.push_back(e.name);
  std::vector<std::string> expected = walk_order;
  std::erase(expected, "\\b.txt");
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(Inflate(parsed, parsed.entries[2]), "content of c\\d.txt");
  EXPECT_EQ(parsed.trailer, static_cast<std::int64_t>(parsed.body.size()));
}

TEST(Pack, RootWithTrailingBackslashGivesNamesWithoutLeadingOne) {
  ScratchDir dir;
  dir.WriteFile("res\\img\\a.png", "png");
  const ParsedPack parsed = Parse(PackTree(dir.path("res") + "\\"));
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].name, "img\\a.png");
}

TEST(Pack, EmptyRegularFileAsSourceIsPackedUnderTheEmptyName) {
  ScratchDir dir;
  dir.WriteFile("only.txt", "");
  const ParsedPack parsed = Parse(PackTree(dir.path("only.txt")));
  ASSERT_EQ(parsed.entries.size(), 1u);
  EXPECT_EQ(parsed.entries[0].name, "");
  EXPECT_EQ(parsed.entries[0].flags, 0x0008);
}

TEST(Pack, FollowsDirectoryLinksAndLeavesFileLinksOut) {
  ScratchDir dir;
  dir.WriteFile("target\\t.txt", "t");
  dir.WriteFile("res\\f.txt", "f");
  std::error_code ec;
  std::filesystem::create_directory_symlink(dir.native("target"), dir.native("res/dirlink"), ec);
  if (!ec) std::filesystem::create_symlink(dir.native("res/f.txt"), dir.native("res/filelink"), ec);
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();

  std::vector<std::string> stored;
  for (const CentralEntry& e : Parse(PackTree(dir.path("res"))).entries) stored.push_back(e.name);
  EXPECT_EQ(stored, (std::vector<std::string>{"\\dirlink\\t.txt", "\\f.txt"}));
}

TEST(Pack, MissingSourceFailsWithoutATrailer) {
  ScratchDir dir;
  MemoryWriter out;
  const core::Error error = Pack(dir.path("missing"), out, {});
  ASSERT_TRUE(error);
  EXPECT_NE(error.message().find(dir.path("missing")), std::string::npos) << error.message();
  EXPECT_EQ(out.bytes.size(), 0u) << "nothing is handed on before the pack is complete";
}

TEST(Pack, OutputFailureAnywhereIsReturned) {
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", std::string(100000, 'a'));
  dir.WriteFile("res\\b.txt", "b");
  // A complete pack gives the size to cut short. Repeating it later changes the version's value
  // but not its width, so the limits still fit.
  const std::size_t full_size = PackTree(dir.path("res")).size();
  // The limits fall at the first write, inside the 25 bytes before the body, five bytes into the
  // body, midway, just before the 8 byte trailer, and one byte short of the end.
  for (std::size_t limit : {std::size_t{0}, std::size_t{20}, std::size_t{30}, full_size / 2,
                            full_size - 8, full_size - 1}) {
    FailingWriter out(limit);
    EXPECT_EQ(Pack(dir.path("res"), out, {}).message(), "write out.pak: no space left")
        << "limit " << limit;
  }
}

}  // namespace
}  // namespace res::pack
