#include "res/pack/write/packer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/io/little_endian.h"
#include "core/platform/os.h"
#include "res/pack/format/frame.h"
#include "support/host.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using test::MemoryWriter;
using test::ScratchDir;

// Takes `limit` bytes, then fails every write.
class FailingWriter : public core::IWriter {
 public:
  explicit FailingWriter(std::size_t limit) : limit_(limit) {}
  core::IoResult Write(core::ByteView data) override {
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
  std::uint32_t local_offset = 0;
};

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
  if (pack.size() < 55) return parsed;
  EXPECT_TRUE(std::equal(pack_magic.begin(), pack_magic.end(), pack.begin()));
  core::le::Reader frame(pack);
  frame.Skip(17);
  parsed.version = frame.I64();
  parsed.body.assign(pack.begin() + 25, pack.end() - 8);
  parsed.trailer = core::le::Reader(core::ByteView(pack).last(8)).I64();

  core::le::Reader end(core::ByteView(parsed.body).last(22));
  EXPECT_EQ(end.U32(), 0x06054B50u);
  end.Skip(4);
  const std::uint16_t count = end.U16();
  end.Skip(2);
  end.U32();
  const std::uint32_t directory_offset = end.U32();
  core::le::Reader central(core::ByteView(parsed.body).subspan(directory_offset));
  for (std::uint16_t i = 0; i < count; ++i) {
    CentralEntry entry;
    EXPECT_EQ(central.U32(), 0x02014B50u);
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
    central.Skip(extra_length);
    parsed.entries.push_back(entry);
  }
  return parsed;
}

// The uncompressed data of an entry (raw Deflate after its local header).
std::string Inflate(const ParsedPack& pack, const CentralEntry& entry) {
  core::le::Reader local(core::ByteView(pack.body).subspan(entry.local_offset));
  local.Skip(26);
  const std::size_t header = 30u + local.U16() + local.U16();
  std::vector<std::uint8_t> in(pack.body.begin() + entry.local_offset + header,
                               pack.body.begin() + entry.local_offset + header +
                                   entry.compressed_size);
  std::string out(entry.uncompressed_size + 1, '\0');
  z_stream z{};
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

std::vector<std::uint8_t> PackTree(const std::string& root, const Selection& selection = {}) {
  MemoryWriter out;
  const core::Error error = Pack(root, out, selection);
  EXPECT_FALSE(error) << error.message();
  return out.bytes;
}

TEST(Pack, EmptySourceGivesAFramedEmptyArchive) {
  ScratchDir dir;
  const std::int64_t before = core::os::Now().seconds;
  const auto pack = PackTree(dir.path());
  const std::int64_t after = core::os::Now().seconds;

  ASSERT_EQ(pack.size(), 55u);
  const ParsedPack parsed = Parse(pack);
  EXPECT_GE(parsed.version, before);
  EXPECT_LE(parsed.version, after);
  EXPECT_EQ(parsed.trailer, 22);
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
  EXPECT_EQ(entry.flags, 0x0808);
  EXPECT_EQ(entry.crc, 0u);
  EXPECT_EQ(entry.uncompressed_size, 0u);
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
  Selection selection;
  selection.accept = [&](const std::string& name) {
    offered.push_back(name);
    return name != "\\b.txt";
  };
  const ParsedPack parsed = Parse(PackTree(dir.path("res"), selection));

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

std::vector<std::string> StoredNames(const std::vector<std::uint8_t>& pack) {
  std::vector<std::string> names;
  for (const CentralEntry& e : Parse(pack).entries) names.push_back(e.name);
  return names;
}

TEST(Pack, SeparatorsAtTheEndOfTheRootChangeNoName) {
  ScratchDir dir;
  dir.WriteFile("res\\img\\a.png", "png");
  for (const char* end : {"", "\\", "\\\\", "/", "\\/"}) {
    EXPECT_EQ(StoredNames(PackTree(dir.path("res") + end)),
              (std::vector<std::string>{"\\img\\a.png"}))
        << "root ending in \"" << end << "\"";
  }
}

TEST(RelativeName, IsThePathBelowTheRootBeginningWithASeparator) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"res\\img\\a.png", "res", "\\img\\a.png"},
      {"res\\img", "res", "\\img"},
      {"res", "res", ""},
      {".\\a.txt", ".", "\\a.txt"},
      // Roots that keep their separator keep it in the names too.
      {"\\a.txt", "\\", "\\a.txt"},
      {"C:\\a.txt", "C:\\", "\\a.txt"},
      {"/\\a.txt", "/", "\\a.txt"},
      // A name from elsewhere stays as it is.
      {"other\\a.txt", "res", "other\\a.txt"},
  };
  for (const auto& [reported, root, relative] : cases) {
    EXPECT_EQ(RelativeName(reported, root), relative) << reported << " below " << root;
  }
}

TEST(Pack, ARootThatIsNoDirectoryIsRefusedBeforeAnythingIsWritten) {
  ScratchDir dir;
  dir.WriteFile("empty.txt", "");
  dir.WriteFile("full.txt", "full");
  for (const char* name : {"empty.txt", "full.txt", "full.txt\\"}) {
    MemoryWriter out;
    const std::string root = dir.path(name);
    EXPECT_EQ(Pack(root, out, {}).message(), "pack: " + root + " is not a directory");
    EXPECT_TRUE(out.bytes.empty()) << name;
  }
}

// The files a pack holds when `never_pack` names some of them; `accept`
// records what it is offered.
TEST(Pack, NeverPacksTheFilesItIsToldOfByIdentity) {
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  dir.WriteFile("res\\out.pak", "the pack being replaced");
  dir.WriteFile("res\\sub\\other.pak", "another pack");
  // Where hard links can be made, one is the same file under another name.
  std::error_code no_hard_link;
  std::filesystem::create_hard_link(dir.native("res/out.pak"), dir.native("res/sub/same.pak"),
                                    no_hard_link);

  std::vector<std::string> offered;
  Selection selection;
  selection.accept = [&](const std::string& name) {
    offered.push_back(name);
    return true;
  };
  selection.never_pack = {core::os::Identity(dir.path("res\\out.pak")).value};
  const std::vector<std::string> expected = {"\\a.txt", "\\sub\\other.pak"};
  EXPECT_EQ(StoredNames(PackTree(dir.path("res"), selection)), expected);
  EXPECT_EQ(offered, expected);
  // Other spellings of the root lead to the same files.
  EXPECT_EQ(StoredNames(PackTree(dir.path("res\\sub\\..\\."), selection)), expected);
}

// A name in `never_pack_names` leaves out that one name of a file with
// several: reached by any path, but not the file's other names.
TEST(Pack, NeverPacksOneNameOfAFileThatHasOthers) {
  namespace fs = std::filesystem;
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  dir.WriteFile("res\\out.pak", "the pack being replaced");
  fs::create_directories(dir.native("res/sub"));
  std::error_code error;
  fs::create_hard_link(dir.native("res/out.pak"), dir.native("res/sub/same.pak"), error);
  if (error) GTEST_SKIP() << "hard links cannot be made here: " << error.message();

  std::vector<std::string> offered;
  Selection selection;
  selection.accept = [&](const std::string& name) {
    offered.push_back(name);
    return true;
  };
  selection.never_pack_names = {{core::os::Identity(dir.path("res\\out.pak")).value,
                                 core::os::Identity(dir.path("res")).value, "out.pak"}};
  const std::vector<std::string> expected = {"\\a.txt", "\\sub\\same.pak"};
  EXPECT_EQ(StoredNames(PackTree(dir.path("res"), selection)), expected);
  EXPECT_EQ(offered, expected);
  EXPECT_EQ(StoredNames(PackTree(dir.path("res\\sub\\..\\."), selection)), expected);

  // Through a link to the folder that holds it, it is the same name.
  fs::create_directories(dir.native("top"));
  fs::create_directory_symlink(dir.native("res"), dir.native("top/linked"), error);
  if (error) GTEST_SKIP() << "links cannot be made here: " << error.message();
  EXPECT_EQ(StoredNames(PackTree(dir.path("top"), selection)),
            (std::vector<std::string>{"\\linked\\a.txt", "\\linked\\sub\\same.pak"}));
}

TEST(Pack, DirectoriesRefusedByEnterAreNotWalked) {
  ScratchDir dir;
  for (const char* file : {"a.txt", "ex\\x.txt", "ex\\deeper\\y.txt", "keep\\k.txt",
                           "keep\\ex\\z.txt", "z.txt"}) {
    dir.WriteFile(std::string("res\\") + file, file);
  }
  std::vector<std::string> asked;
  Selection selection;
  selection.enter = [&](const std::string& name) {
    asked.push_back(name);
    return name != "\\ex";
  };
  EXPECT_EQ(StoredNames(PackTree(dir.path("res"), selection)),
            (std::vector<std::string>{"\\a.txt", "\\keep\\ex\\z.txt", "\\keep\\k.txt", "\\z.txt"}));
  EXPECT_EQ(asked, (std::vector<std::string>{"\\ex", "\\keep", "\\keep\\ex"}));
}

// Writes through to memory and, at the first write, does something to the
// file being read: by then the packer, which reads only a bounded amount
// ahead of what it has written, is still in the middle of an 8 MiB file.
class ChangingWriter : public MemoryWriter {
 public:
  explicit ChangingWriter(std::function<void()> change) : change_(std::move(change)) {}
  core::IoResult Write(core::ByteView data) override {
    if (change_) std::exchange(change_, nullptr)();
    return MemoryWriter::Write(data);
  }

 private:
  std::function<void()> change_;
};

TEST(Pack, AFileThatShrinksWhileReadEndsThePackAndOneThatGrowsIsReadToItsEnd) {
  constexpr std::size_t kSize = 8 << 20;
  std::string content(kSize, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  const std::string tail = "grown at the end";

  ScratchDir dir;
  const std::filesystem::path big = dir.native("res/big.bin");
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string error;
  };
  const Case cases[] = {
      {"shrinks", [&] { std::filesystem::resize_file(big, 1 << 20); },
       "read " + dir.path("res\\big.bin") + ": file shrank while it was read"},
      {"grows", [&] { std::ofstream(big, std::ios::binary | std::ios::app) << tail; }, ""},
  };
  for (const Case& c : cases) {
    dir.WriteFile("res\\big.bin", content);
    ChangingWriter out(c.change);
    const core::Error error = Pack(dir.path("res"), out, {}, 1);
    EXPECT_EQ(error.message(), c.error) << c.what;
    if (error) continue;
    const ParsedPack parsed = Parse(out.bytes);
    ASSERT_EQ(parsed.entries.size(), 1u);
    EXPECT_EQ(Inflate(parsed, parsed.entries[0]), content + tail) << c.what;
  }
}

TEST(Pack, FollowsDirectoryLinksAndLeavesFileLinksAndDanglingLinksOut) {
  ScratchDir dir;
  dir.WriteFile("target\\t.txt", "t");
  dir.WriteFile("res\\f.txt", "f");
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directory_symlink(dir.native("target"), dir.native("res/dirlink"), ec);
  if (!ec) fs::create_symlink(dir.native("res/f.txt"), dir.native("res/filelink"), ec);
  // An editor's lock file, and a link to a folder that is gone.
  if (!ec) fs::create_symlink("user@host.1234:1700000000", dir.native("res/.#f.txt"), ec);
  if (!ec) fs::create_directory_symlink(dir.native("gone"), dir.native("res/dead"), ec);
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();

  std::vector<std::string> stored;
  for (const CentralEntry& e : Parse(PackTree(dir.path("res"))).entries) stored.push_back(e.name);
  EXPECT_EQ(stored, (std::vector<std::string>{"\\dirlink\\t.txt", "\\f.txt"}));
}

// A loop of links cannot be followed: the error names the link, unless the
// link's name is one the selection does not enter.
TEST(Pack, ALinkThatCannotBeFollowedEndsThePackUnlessNotEntered) {
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  std::error_code ec;
  std::filesystem::create_symlink(dir.native("res/loop"), dir.native("res/loop"), ec);
  if (ec) GTEST_SKIP() << "links cannot be made here: " << ec.message();

  MemoryWriter out;
  const std::string loop = dir.path("res\\loop");
  const core::Error error = Pack(dir.path("res"), out, {});
  EXPECT_TRUE(error.message().starts_with("stat " + loop + ": ")) << error.message();

  Selection selection;
  selection.enter = [](const std::string& name) { return name != "\\loop"; };
  EXPECT_EQ(StoredNames(PackTree(dir.path("res"), selection)), std::vector<std::string>{"\\a.txt"});
}

// Every unpack skips a name that holds a ":", so a file whose relative name
// holds one ends the pack with an error that names it, before `accept` sees
// it. A colon in the root, or in a folder that is not entered, is no name in
// the pack.
TEST(Pack, AFileWhoseNameHoldsAColonEndsThePack) {
  if (test::kWindows) GTEST_SKIP() << "Windows file names cannot hold a colon";
  ScratchDir dir;
  dir.WriteFile("res\\a.txt", "a");
  dir.WriteFile("res\\logs\\12:30.log", "log");
  dir.WriteFile("res\\z:z\\z.txt", "z");
  std::vector<std::string> accepted;
  Selection selection;
  selection.accept = [&](const std::string& name) {
    accepted.push_back(name);
    return true;
  };
  MemoryWriter out;
  EXPECT_EQ(Pack(dir.path("res"), out, selection).message(),
            "pack " + dir.path("res\\logs\\12:30.log") +
                ": file name holds a colon and cannot be unpacked");
  EXPECT_EQ(accepted, std::vector<std::string>{"\\a.txt"});
  EXPECT_EQ(out.bytes.size(), 0u) << "nothing is handed on before the pack is complete";

  selection.enter = [](const std::string& name) { return name != "\\logs" && name != "\\z:z"; };
  EXPECT_EQ(StoredNames(PackTree(dir.path("res"), selection)), std::vector<std::string>{"\\a.txt"});

  dir.WriteFile("at:noon\\b.txt", "b");
  EXPECT_EQ(StoredNames(PackTree(dir.path("at:noon"))), std::vector<std::string>{"\\b.txt"});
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
  const std::size_t full_size = PackTree(dir.path("res")).size();
  for (std::size_t limit : {std::size_t{0}, std::size_t{20}, std::size_t{30}, full_size / 2,
                            full_size - 8, full_size - 1}) {
    FailingWriter out(limit);
    EXPECT_EQ(Pack(dir.path("res"), out, {}).message(), "write out.pak: no space left")
        << "limit " << limit;
  }
}

}  // namespace
}  // namespace vorna::res::pack