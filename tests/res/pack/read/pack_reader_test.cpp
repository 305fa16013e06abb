#include "vorna-pack/pack_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/io/little_endian.h"
#include "res/pack/pack_test_util.h"
#include "core/fs/destination_tree.h"
#include "vorna-pack/extract.h"
#include "res/pack/unpack_helper.h"
#include "res/zip/zip_test_util.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;
using pack_test::PackedFile;
using pack_test::WriterBody;
using test::MemorySource;

// The frame's head: magic and version, before the body.
constexpr std::size_t kFrameHead = 25;

const std::vector<PackedFile> kFive = {
    {"\\index.html", "<p>hello</p>"}, {"\\css\\site.css", "p { margin: 0 }"}, {"\\empty.txt", ""},
    {"\\js\\app.js", "console.log(1);"}, {"\\img\\logo.svg", "<svg/>"},
};

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Opens `pack`, which must stay alive as long as the reader, expecting success.
PackReader OpenOrFail(const Bytes& pack, std::int64_t held_version = 0) {
  auto [reader, error] = PackReader::OpenMemory(pack, held_version);
  EXPECT_FALSE(error) << error.message();
  return std::move(reader);
}

// The outcome of reading one entry in one of the three ways.
struct EntryRead {
  std::string content;
  std::string error;  // empty for none
  core::ErrorCode code = core::ErrorCode::none;
};

enum class Way { whole, into_buffer, stream };
constexpr std::array kWays = {Way::whole, Way::into_buffer, Way::stream};

const char* Name(Way way) {
  switch (way) {
    case Way::whole:
      return "Read";
    case Way::into_buffer:
      return "ReadInto";
    case Way::stream:
      return "OpenEntry";
  }
  return "?";
}

EntryRead Succeeded(std::string content) { return {std::move(content), "", core::ErrorCode::none}; }

EntryRead Failed(const core::Error& error, std::string content = {}) {
  return {std::move(content), error.message(), error.code()};
}

// Reads entry `index` whole, or into a buffer of exactly its size, or as a
// stream in pieces of 3 bytes, which keeps what arrived before a failure.
EntryRead ReadEntry(const PackReader& reader, std::size_t index, Way way) {
  switch (way) {
    case Way::whole: {
      auto [data, error] = reader.Read(index);
      if (error) return Failed(error);
      return Succeeded(Text(data));
    }
    case Way::into_buffer: {
      const std::uint64_t size = index < reader.count() ? reader.entry(index).size : 0;
      Bytes buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1 << 20)));
      auto [count, error] = reader.ReadInto(index, buffer);
      if (error) return Failed(error);
      return Succeeded(std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count)));
    }
    case Way::stream: {
      auto [stream, error] = reader.OpenEntry(index);
      if (error) return Failed(error);
      std::string content;
      std::array<std::uint8_t, 3> piece{};
      for (;;) {
        core::IoResult read = stream->Read(piece);
        content.append(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read.count));
        if (read.error.is_eof()) return Succeeded(content);
        if (read.error) return Failed(read.error, content);
      }
    }
  }
  return {};
}

// ---- Opening ----

TEST(PackReaderOpen, GivesTheVersionAndTheEntriesInDirectoryOrder) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  const PackReader reader = OpenOrFail(pack);
  EXPECT_EQ(reader.version(), kVersion);
  ASSERT_EQ(reader.count(), kFive.size());
  for (std::size_t i = 0; i < kFive.size(); ++i) {
    const PackEntry entry = reader.entry(i);
    EXPECT_EQ(entry.name, kFive[i].name);
    EXPECT_EQ(entry.size, kFive[i].content.size());
    EXPECT_EQ(entry.modified, kVersion);
  }
}

TEST(PackReaderOpen, OpensAFileAReaderAtAndMemoryAlike) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  test::ScratchDir scratch;
  scratch.WriteFile("site.pack", Text(pack));
  MemorySource source(pack);

  std::vector<std::pair<std::string, core::Result<PackReader>>> opened;
  opened.emplace_back("path", PackReader::Open(scratch.path("site.pack")));
  opened.emplace_back("reader", PackReader::Open(source, source.size()));
  opened.emplace_back("memory", PackReader::OpenMemory(pack));
  for (auto& [how, result] : opened) {
    ASSERT_FALSE(result.error) << how << ": " << result.error.message();
    const PackReader reader = std::move(result.value);
    EXPECT_EQ(reader.version(), kVersion) << how;
    ASSERT_EQ(reader.count(), kFive.size()) << how;
    for (std::size_t i = 0; i < kFive.size(); ++i) {
      EXPECT_EQ(reader.entry(i).name, kFive[i].name) << how;
      EXPECT_EQ(ReadEntry(reader, i, Way::whole).content, kFive[i].content) << how;
    }
  }
}

TEST(PackReaderOpen, AMissingFileIsAnIoError) {
  test::ScratchDir scratch;
  const std::string path = scratch.path("missing.pack");
  auto [reader, error] = PackReader::Open(path);
  EXPECT_EQ(error.code(), core::ErrorCode::io);
  EXPECT_EQ(error.message().rfind("open " + path + ": ", 0), 0u) << error.message();
  EXPECT_EQ(reader.count(), 0u);
}

TEST(PackReaderOpen, RefusesPacksThatAreNotNewerThanTheHeldVersion) {
  const Bytes body = WriterBody(kFive);
  for (const pack_test::Refusal& c : pack_test::Refusals(body)) {
    MemorySource source(c.pack);
    auto [reader, error] = PackReader::Open(source, source.size(), c.held_version);
    EXPECT_EQ(error.message(), c.Message("the data")) << c.what;
    EXPECT_EQ(error.code(), c.code) << c.what;
    EXPECT_LE(source.reads, 3) << c.what << ": the frame's three fields, no more";
    EXPECT_EQ(reader.count(), 0u) << c.what;
  }
  // One version newer is enough.
  const Bytes pack = Frame(kVersion, body);
  EXPECT_EQ(OpenOrFail(pack, kVersion - 1).count(), kFive.size());
}

TEST(PackReaderOpen, ReportsABodyThatIsNoArchive) {
  Bytes body = WriterBody(kFive);
  Bytes cut_directory = body;
  cut_directory[zip_test::CentralHeaderOffset(body, 3)] ^= 0xFF;
  struct Case {
    const char* what;
    Bytes pack;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an empty body", Frame(kVersion, {}), "zip: not a valid zip file"},
      {"a body of text", Frame(kVersion, Bytes(100, 'x')), "zip: not a valid zip file"},
      {"a directory header without its signature", Frame(kVersion, cut_directory),
       "zip: not a valid zip file"},
  };
  for (const Case& c : cases) {
    auto [reader, error] = PackReader::OpenMemory(c.pack);
    EXPECT_EQ(error.message(), c.error) << c.what;
    EXPECT_EQ(error.code(), core::ErrorCode::damaged) << c.what;
  }
}

// Records where each read of the pack lies.
class RecordingSource : public core::IReaderAt {
 public:
  explicit RecordingSource(Bytes bytes) : memory_(std::move(bytes)) {}
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    reads.push_back({static_cast<std::size_t>(offset), buffer.size()});
    return memory_.ReadAt(buffer, offset);
  }
  std::int64_t size() const { return memory_.size(); }

  struct Range {
    std::size_t offset, length;
  };
  std::vector<Range> reads;

 private:
  MemorySource memory_;
};

TEST(PackReaderOpen, ReadsTheFrameTheDirectoryAndTheEndOnly) {
  std::vector<PackedFile> files;
  for (unsigned i = 0; i < 5; ++i) {
    files.push_back({"\\file" + std::to_string(i), Text(zip_test::SampleData(20'000, i))});
  }
  const Bytes body = WriterBody(files);
  RecordingSource source(Frame(kVersion, body));
  auto [reader, error] = PackReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  // The search for the end record reads the body's last 1024 bytes, which
  // may reach back before the directory.
  const std::size_t tail =
      kFrameHead + std::min(zip_test::CentralHeaderOffset(body, 0), body.size() - 1024);
  for (const RecordingSource::Range& read : source.reads) {
    EXPECT_TRUE(read.offset + read.length <= kFrameHead || read.offset >= tail)
        << read.length << " bytes at " << read.offset;
  }
}

// ---- Finding ----

TEST(PackReaderFind, TakesNamesAsTheUnpackerJoinsThem) {
  const std::vector<PackedFile> files = {
      {"\\index.html", "first index"}, {"\\css\\site.css", "css"}, {"\\index.html", "second index"},
      {"\\docs\\über.txt", "umlaut"},  {"\\Index.html", "other case"},
  };
  const Bytes pack = Frame(kVersion, WriterBody(files));
  const PackReader reader = OpenOrFail(pack);
  struct Case {
    std::string name;
    int index;  // -1: not found
  };
  const std::vector<Case> cases = {
      {"\\css\\site.css", 1},
      {"/css/site.css", 1},
      {"css/site.css", 1},
      {"css\\site.css", 1},
      {"/css\\site.css", 1},
      {"\\index.html", 2},  // the later of two equal names, as on disk
      {"index.html", 2},
      {"\\Index.html", 4},
      {"\\docs\\über.txt", 3},
      {"docs/über.txt", 3},
      {"\\INDEX.HTML", -1},
      {"\\css", -1},
      {"\\css\\", -1},
      {"\\css\\site.cs", -1},
      {"\\\\css\\site.css", 1},  // repeated separators lead nowhere else
      {"\\css\\.\\site.css", 1},
      {"./css//site.css", 1},
      {"\\js\\..\\css\\site.css", -1},
      {"\\docs\\uber.txt", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    auto [index, error] = reader.Find(c.name);
    if (c.index < 0) {
      EXPECT_EQ(error.message(), "not found: " + c.name);
      EXPECT_EQ(error.code(), core::ErrorCode::not_found) << c.name;
    } else {
      EXPECT_FALSE(error) << c.name << ": " << error.message();
      EXPECT_EQ(index, static_cast<std::size_t>(c.index)) << c.name;
    }
  }
  EXPECT_EQ(ReadEntry(reader, reader.Find("index.html").value, Way::whole).content, "second index");
}

TEST(PackReaderFind, FindsWhatTheUnpackedTreeHoldsAtThePath) {
  // Each later name lands where the one before it does, or is skipped: an
  // application that serves from the pack must serve what the tree holds.
  const std::vector<PackedFile> files = {
      {"\\img\\a.png", "img first"},  {"\\img\\.\\a.png", "img second"},
      {"\\css\\s.css", "css first"},  {"\\css\\\\s.css", "css second"},
      {"\\js\\x.js", "js first"},     {"/js//x.js", "js second"},
      {"index.html", "index first"},  {"\\index.html", "index second"},
      {"\\d\\..\\index.html", "skipped"}, {"\\e.txt", "e first"},
      {"\\e.txt.", "skipped on Windows"},
  };
  const Bytes pack = Frame(kVersion, WriterBody(files));
  test::ScratchDir scratch;
  scratch.WriteFile("site.pack", Text(pack));
  std::set<std::string, std::less<>> skipped;
  ExtractOptions options;
  options.on_skipped = [&](std::string_view name, SkipReason) { skipped.emplace(name); };
  ASSERT_FALSE(Extract(scratch.path("site.pack"), scratch.path("out"), options).error);
  const PackReader reader = OpenOrFail(pack);

  const std::map<std::string, std::string> tree = scratch.Files("out");
  ASSERT_GE(tree.size(), 5u);
  for (const auto& [path, content] : tree) {
    for (const std::string& asked : {path, "\\" + path, "./" + path}) {
      auto [index, error] = reader.Find(asked);
      ASSERT_FALSE(error) << asked << ": " << error.message();
      EXPECT_EQ(ReadEntry(reader, index, Way::whole).content, content) << asked;
    }
  }
  for (const PackedFile& file : files) {
    auto [index, error] = reader.Find(file.name);
    std::string path = core::DestinationTree::Normalize(file.name);
    std::replace(path.begin(), path.end(), '\\', '/');
    const auto on_disk = tree.find(path);
    if (error) {
      EXPECT_TRUE(skipped.contains(file.name)) << file.name << ": unpacked, yet not found";
    } else {
      ASSERT_NE(on_disk, tree.end()) << file.name;
      EXPECT_EQ(ReadEntry(reader, index, Way::whole).content, on_disk->second) << file.name;
    }
  }
}

TEST(PackReaderFind, FindsNamesStoredWithoutALeadingSeparator) {
  // Another writer's pack: "hello.txt", "dir/", "dir/unix.txt".
  const Bytes pack = pack_test::Fixture("python_stored.pack");
  const PackReader reader = OpenOrFail(pack);
  for (const char* name : {"hello.txt", "\\hello.txt", "/hello.txt"}) {
    EXPECT_EQ(reader.Find(name).value, 0u) << name;
  }
  for (const char* name : {"dir/unix.txt", "\\dir\\unix.txt", "dir\\unix.txt"}) {
    EXPECT_EQ(reader.Find(name).value, 2u) << name;
  }
  EXPECT_EQ(reader.Find("\\dir\\").value, 1u);
  EXPECT_EQ(ReadEntry(reader, 1, Way::whole).content, "") << "a directory entry has no content";
}

// ---- Reading ----

TEST(PackReaderRead, ReadsEveryEntryEachWay) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  const PackReader reader = OpenOrFail(pack);
  for (const Way way : kWays) {
    for (std::size_t i = 0; i < kFive.size(); ++i) {
      const EntryRead read = ReadEntry(reader, i, way);
      EXPECT_EQ(read.error, "") << Name(way) << " " << kFive[i].name;
      EXPECT_EQ(read.content, kFive[i].content) << Name(way) << " " << kFive[i].name;
    }
  }
}

TEST(PackReaderRead, ReadsWhatUnpackingDeliversFromOtherWritersPacks) {
  for (const char* file : {"python_stored.pack", "python_streamed.pack", "python_prefixed.pack",
                           "python_zip64.pack", "crafted_profile.pack", "crafted_zip64_end.pack",
                           "crafted_ntfs_extremes.pack"}) {
    const Bytes pack = pack_test::Fixture(file);
    MemorySource source(pack);
    std::vector<std::pair<std::string, std::string>> unpacked;
    const auto [version, error] =
        pack_test::Unpack(source, source.size(), 0,
                          [&](const std::string& name, const core::ZonedTime&,
                              std::vector<std::uint8_t> data) {
                            unpacked.emplace_back(name, Text(data));
                          });
    ASSERT_FALSE(error) << file << ": " << error.message();
    const PackReader reader = OpenOrFail(pack);
    EXPECT_EQ(reader.version(), version) << file;
    ASSERT_EQ(reader.count(), unpacked.size()) << file;
    for (std::size_t i = 0; i < unpacked.size(); ++i) {
      EXPECT_EQ(reader.entry(i).name, unpacked[i].first) << file;
      for (const Way way : kWays) {
        EXPECT_EQ(ReadEntry(reader, i, way).content, unpacked[i].second)
            << file << " " << unpacked[i].first << " " << Name(way);
      }
    }
  }
}

TEST(PackReaderRead, ABufferLargerThanTheEntryIsFilledAtItsFront) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  const PackReader reader = OpenOrFail(pack);
  Bytes buffer(100, '#');
  auto [count, error] = reader.ReadInto(1, buffer);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(count, kFive[1].content.size());
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 16), kFive[1].content + "#");
}

TEST(PackReaderRead, RefusesCallersMistakes) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  const PackReader reader = OpenOrFail(pack);
  Bytes small(3);
  auto [count, error] = reader.ReadInto(1, small);
  EXPECT_EQ(error.message(), "read \\css\\site.css: the buffer holds 3 bytes, the entry 15");
  EXPECT_EQ(error.code(), core::ErrorCode::invalid_argument);

  const PackReader nothing;
  struct Case {
    const char* what;
    const PackReader& reader;
    std::size_t index;
    std::string error;
  };
  const Case cases[] = {
      {"past the entries", reader, 5, "no entry 5: the pack has 5"},
      {"far past them", reader, SIZE_MAX, "no entry " + std::to_string(SIZE_MAX) + ": the pack has 5"},
      {"a reader without a pack", nothing, 0, "no entry 0: the pack has 0"},
  };
  for (const Case& c : cases) {
    for (const Way way : kWays) {
      const EntryRead read = ReadEntry(c.reader, c.index, way);
      EXPECT_EQ(read.error, c.error) << c.what << " " << Name(way);
      EXPECT_EQ(read.code, core::ErrorCode::invalid_argument) << c.what << " " << Name(way);
    }
  }
  EXPECT_EQ(nothing.version(), 0);
  EXPECT_EQ(nothing.count(), 0u);
  EXPECT_EQ(nothing.Find("\\index.html").error.code(), core::ErrorCode::not_found);
}

// Five files, the third of which the damage tests break.
const std::vector<PackedFile> kThirdDamaged = {
    {"\\index.html", "<p>hello</p>"}, {"\\css\\site.css", "p { margin: 0 }"},
    {"\\damaged.txt", "the third entry, damaged"}, {"\\js\\app.js", "console.log(1);"},
    {"\\img\\logo.svg", "<svg/>"},
};

std::uint32_t Get32(const Bytes& body, std::size_t at) {
  return core::le::Reader(core::ByteView(body).subspan(at, 4)).U32();
}

void Put32(Bytes& body, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) body[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Where the third entry's records lie in a body of kThirdDamaged.
struct ThirdEntry {
  std::size_t central;  // its central directory header
  std::size_t local;    // its local header
  std::size_t data;     // its compressed data
};

// The pack of kThirdDamaged with the third entry broken by `damage`.
Bytes DamagedPack(const std::function<void(Bytes& body, const ThirdEntry& at)>& damage) {
  Bytes body = WriterBody(kThirdDamaged);
  ThirdEntry at;
  at.central = zip_test::CentralHeaderOffset(body, 2);
  at.local = Get32(body, at.central + 42);
  const core::ByteView lengths = core::ByteView(body).subspan(at.local + 26, 4);
  at.data = at.local + 30 + core::le::Reader(lengths.first(2)).U16() +
            core::le::Reader(lengths.last(2)).U16();
  damage(body, at);
  return Frame(kVersion, body);
}

TEST(PackReaderRead, ADamagedEntryGivesTheReadersErrorAndLeavesTheOthersReadable) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const ThirdEntry&)> damage;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"an unknown method", [](Bytes& b, const ThirdEntry& at) { b[at.central + 10] = 12; },
       "zip: unsupported compression algorithm"},
      {"a wrong CRC-32", [](Bytes& b, const ThirdEntry& at) { Put32(b, at.central + 16, 0x12345678); },
       "zip: checksum error"},
      {"a size too large", [](Bytes& b, const ThirdEntry& at) { Put32(b, at.central + 24, 900'000); },
       "unexpected EOF"},
      {"a size too small", [](Bytes& b, const ThirdEntry& at) { Put32(b, at.central + 24, 1); },
       "zip: not a valid zip file"},
      {"a local header without its signature", [](Bytes& b, const ThirdEntry& at) { b[at.local] ^= 0xFF; },
       "zip: not a valid zip file"},
      {"a local header whose extra field moves the data past the next entry",
       [](Bytes& b, const ThirdEntry& at) { b[at.local + 28] = 200; },
       "zip: not a valid zip file"},
      {"Deflate data of a reserved block type", [](Bytes& b, const ThirdEntry& at) { b[at.data] = 0x07; },
       "flate: corrupt input before offset 1"},
  };
  for (const Case& c : cases) {
    const Bytes pack = DamagedPack(c.damage);
    const PackReader reader = OpenOrFail(pack);
    for (const Way way : kWays) {
      const EntryRead damaged = ReadEntry(reader, 2, way);
      EXPECT_EQ(damaged.error, c.error) << c.what << ", " << Name(way);
      EXPECT_EQ(damaged.code, core::ErrorCode::damaged) << c.what << ", " << Name(way);
      for (std::size_t i : {0, 1, 3, 4}) {
        const EntryRead other = ReadEntry(reader, i, way);
        EXPECT_EQ(other.error, "") << c.what << ", entry " << i << ", " << Name(way);
        EXPECT_EQ(other.content, kThirdDamaged[i].content) << c.what << ", entry " << i << ", " << Name(way);
      }
    }
  }
}

TEST(PackReaderOpen, RefusesEntriesThatShareBytesBeforeReadingAny) {
  struct Case {
    const char* what;
    std::function<void(Bytes&, const ThirdEntry&)> damage;
  };
  const std::vector<Case> cases = {
      // Records that all point at one entry's data would unpack it again
      // and again: a small pack could fill any disk.
      {"two directory records at one local header",
       [](Bytes& b, const ThirdEntry& at) {
         Put32(b, at.central + 42, Get32(b, zip_test::CentralHeaderOffset(b, 1) + 42));
       }},
      {"a compressed size running into the next entry",
       [](Bytes& b, const ThirdEntry& at) { Put32(b, at.central + 20, Get32(b, at.central + 20) + 100); }},
      // Read as "EOF" once the entry was reached, before entries were
      // checked for overlap.
      {"a local header outside the body",
       [](Bytes& b, const ThirdEntry& at) {
         Put32(b, at.central + 42, static_cast<std::uint32_t>(b.size() - 10));
       }},
  };
  for (const Case& c : cases) {
    const Bytes pack = DamagedPack(c.damage);
    RecordingSource source(pack);
    auto [reader, error] = PackReader::Open(source, source.size());
    EXPECT_EQ(error.message(), "zip: not a valid zip file") << c.what;
    EXPECT_EQ(error.code(), core::ErrorCode::damaged) << c.what;
    EXPECT_EQ(reader.count(), 0u) << c.what;
    // The frame's three fields, the end record and the directory: no
    // local header.
    EXPECT_EQ(source.reads.size(), 5u) << c.what;
  }
}

TEST(PackReaderRead, AStreamEndsOnlyOnceItsChecksPass) {
  const Bytes pack =
      DamagedPack([](Bytes& b, const ThirdEntry& at) { Put32(b, at.central + 16, 0x12345678); });
  const PackReader reader = OpenOrFail(pack);
  const EntryRead streamed = ReadEntry(reader, 2, Way::stream);
  EXPECT_EQ(streamed.content, kThirdDamaged[2].content) << "every byte arrives first";
  EXPECT_EQ(streamed.error, "zip: checksum error") << "then the failed check, never the end";
}

// The pack of one entry holding `content`, whose directory claims `claim`
// bytes through a zip64 field; with `garbage`, its Deflate data begins
// with a reserved block type.
Bytes ClaimingPack(const std::string& content, std::uint64_t claim, bool garbage) {
  Bytes body = WriterBody({{"\\claims.bin", content}});
  const std::size_t central = zip_test::CentralHeaderOffset(body, 0);
  if (garbage) {
    const std::size_t local = Get32(body, central + 42);
    body[local + 30 + 11 + core::le::Reader(core::ByteView(body).subspan(local + 28, 2)).U16()] = 0x07;
  }
  Put32(body, central + 24, 0xFFFFFFFF);
  const std::size_t extra_length_at = central + 30;
  const std::uint16_t extra_length = core::le::Reader(core::ByteView(body).subspan(extra_length_at, 2)).U16();
  core::le::Builder zip64;
  zip64.U16(0x0001).U16(8).U64(claim);
  body.insert(body.begin() + static_cast<std::ptrdiff_t>(central + 46 + 11 + extra_length),
              zip64.bytes().begin(), zip64.bytes().end());
  body[extra_length_at] = static_cast<std::uint8_t>(extra_length + 12);
  const std::size_t end = body.size() - 22;
  Put32(body, end + 12, Get32(body, end + 12) + 12);  // the directory's size
  return Frame(kVersion, body);
}

TEST(PackReaderRead, TheBufferFollowsTheDataNotTheClaimedSize) {
  // The claim is more than any memory holds: a buffer made to its size
  // would fail as out of memory before the data is looked at.
  constexpr std::uint64_t kHuge = std::uint64_t{1} << 62;
  const std::string large = Text(zip_test::SampleData(300'000, 7));
  struct Case {
    const char* what;
    std::string content;
    std::uint64_t claim;
    bool garbage;
    std::string error;
  };
  const Case cases[] = {
      {"garbage", large, kHuge, true, "flate: corrupt input before offset 1"},
      {"real data, fewer bytes than claimed", large, kHuge, false, "unexpected EOF"},
      {"an entry many times the first room", large, large.size(), false, ""},
      {"an empty entry", "", 0, false, ""},
  };
  for (const Case& c : cases) {
    const Bytes pack = ClaimingPack(c.content, c.claim, c.garbage);
    const PackReader reader = OpenOrFail(pack);
    ASSERT_EQ(reader.entry(0).size, c.claim) << c.what;
    for (const Way way : {Way::whole, Way::stream}) {
      const EntryRead read = ReadEntry(reader, 0, way);
      EXPECT_EQ(read.error, c.error) << c.what << ", " << Name(way);
      if (c.error.empty()) {
        EXPECT_EQ(read.content, c.content) << c.what << ", " << Name(way);
      } else {
        EXPECT_EQ(read.code, core::ErrorCode::damaged) << c.what << ", " << Name(way);
      }
    }
  }
}

TEST(PackReaderRead, ReadingAnEntryTouchesThatEntryOnly) {
  const Bytes body = WriterBody(kFive);
  RecordingSource source(Frame(kVersion, body));
  auto [reader, error] = PackReader::Open(source, source.size());
  ASSERT_FALSE(error) << error.message();
  for (const Way way : kWays) {
    for (std::size_t i = 0; i < kFive.size(); ++i) {
      source.reads.clear();
      EXPECT_EQ(ReadEntry(reader, i, way).content, kFive[i].content);
      // From its local header to the next entry's, or to the directory.
      const auto local_header = [&](std::size_t n) {
        return kFrameHead + Get32(body, zip_test::CentralHeaderOffset(body, static_cast<int>(n)) + 42);
      };
      const std::size_t begin = local_header(i);
      const std::size_t end = i + 1 < kFive.size() ? local_header(i + 1)
                                                  : kFrameHead + zip_test::CentralHeaderOffset(body, 0);
      for (const RecordingSource::Range& read : source.reads) {
        EXPECT_TRUE(read.offset >= begin && read.offset + read.length <= end)
            << Name(way) << " of entry " << i << " read " << read.length << " bytes at " << read.offset;
      }
    }
  }
}

TEST(PackReaderRead, TurnsExceptionsOfTheSourceIntoErrors) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  // The probe takes the first three reads, the directory the next two; a
  // fault in the probe is no sign of a file that is no pack.
  for (const int good_reads : {0, 3}) {
    pack_test::ThrowingSource source(pack, good_reads);
    const core::Error error = PackReader::Open(source, source.size()).error;
    EXPECT_EQ(error.message(), "unpack failed") << good_reads;
    EXPECT_EQ(error.code(), core::ErrorCode::fault) << good_reads;
  }
  // Opening takes five reads (the frame, the end record, the directory);
  // each way of reading then meets the fault.
  for (const Way way : kWays) {
    pack_test::ThrowingSource source(pack, 5);
    auto [reader, error] = PackReader::Open(source, source.size());
    ASSERT_FALSE(error) << error.message();
    const EntryRead read = ReadEntry(reader, 0, way);
    EXPECT_EQ(read.error, "unpack failed") << Name(way);
    EXPECT_EQ(read.code, core::ErrorCode::fault) << Name(way);
  }
  {
    // A stream that fails while it is read keeps failing.
    pack_test::ThrowingSource source(pack, 6);
    auto [reader, error] = PackReader::Open(source, source.size());
    ASSERT_FALSE(error) << error.message();
    auto [stream, open_error] = reader.OpenEntry(0);
    ASSERT_FALSE(open_error) << open_error.message();
    std::array<std::uint8_t, 64> buffer{};
    EXPECT_EQ(stream->Read(buffer).error.code(), core::ErrorCode::fault);
    EXPECT_EQ(stream->Read(buffer).error.code(), core::ErrorCode::fault);
  }
}

// ---- Threads ----

TEST(PackReaderThreads, ManyThreadsReadOneReaderAtOnce) {
  std::vector<PackedFile> files;
  for (unsigned i = 0; i < 24; ++i) {
    const Bytes data = zip_test::SampleData(1000 + i * 9000, i);
    files.push_back({"\\data\\" + std::to_string(i) + ".bin", Text(data)});
  }
  test::ScratchDir scratch;
  scratch.WriteFile("many.pack", Text(Frame(kVersion, WriterBody(files))));
  // A named value, not a structured binding: the threads capture it, which
  // clang 14 cannot do with a binding.
  auto opened = PackReader::Open(scratch.path("many.pack"));
  ASSERT_FALSE(opened.error) << opened.error.message();
  PackReader& reader = opened.value;

  std::atomic<int> wrong = 0;
  std::mutex failures_lock;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t n = 0; n < files.size(); ++n) {
        // Each thread goes through the entries in an order of its own.
        const std::size_t i = (n * 7 + t * 5) % files.size();
        const auto [index, find_error] = reader.Find(files[i].name);
        const EntryRead read = ReadEntry(reader, index, kWays[(n + t) % kWays.size()]);
        if (find_error || index != i || read.error != "" || read.content != files[i].content) {
          ++wrong;
          const std::lock_guard lock(failures_lock);
          failures.push_back(files[i].name + ": " + find_error.message() + read.error);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace vorna::res::pack