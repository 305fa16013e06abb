// The delivery loop that extraction reads entries through, over packs
// opened by PackReader (pack_test::Unpack), with entries read on the
// calling thread and decoded ahead.

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "res/pack/pack_test_util.h"
#include "res/pack/unpack_helper.h"
#include "res/zip/zip_test_util.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {

namespace {

using pack_test::Bytes;
using pack_test::Fixture;
using pack_test::Frame;
using pack_test::kUtcPlus8;
using pack_test::kVersion;
using pack_test::ThrowingSource;
using pack_test::WriterBody;
using test::MemorySource;

struct Delivered {
  std::string name;
  core::ZonedTime modified;
  std::string data;
};

struct Outcome {
  std::int64_t version = 0;
  std::string error;  // empty for none
  core::ErrorCode code = core::ErrorCode::none;
  std::vector<Delivered> entries;
};

// Every test runs with the entries read on the calling thread (1) and read
// ahead on worker threads (2, 3): the outcome is the same.
class EntryDelivery : public testing::TestWithParam<unsigned> {
 protected:
  unsigned threads() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Threads, EntryDelivery, testing::Values(1u, 2u, 3u));

Outcome UnpackAll(core::IReaderAt& source, std::int64_t size, std::int64_t last_version,
                  unsigned threads) {
  Outcome run;
  auto [version, error] =
      pack_test::Unpack(source, size, last_version,
                        [&](const std::string& name, const core::ZonedTime& modified,
                            std::vector<std::uint8_t> data) {
                          run.entries.push_back({name, modified, std::string(data.begin(), data.end())});
                        },
                        threads);
  run.version = version;
  run.error = error.message();
  run.code = error.code();
  return run;
}

Outcome UnpackAll(const Bytes& pack, unsigned threads, std::int64_t last_version = 0) {
  MemorySource source(pack);
  return UnpackAll(source, source.size(), last_version, threads);
}

const std::vector<pack_test::PackedFile> kFive = {
    {"\\index.html", "<p>hello</p>"}, {"\\css\\site.css", "p { margin: 0 }"}, {"\\empty.txt", ""},
    {"\\js\\app.js", "console.log(1);"}, {"\\img\\logo.svg", "<svg/>"},
};

TEST_P(EntryDelivery, DeliversEveryEntryInOrder) {
  Outcome run = UnpackAll(Frame(kVersion, WriterBody(kFive)), threads());
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.version, kVersion);
  ASSERT_EQ(run.entries.size(), kFive.size());
  for (std::size_t i = 0; i < kFive.size(); ++i) {
    EXPECT_EQ(run.entries[i].name, kFive[i].name);
    EXPECT_EQ(run.entries[i].data, kFive[i].content) << "an empty entry gives an empty buffer";
    EXPECT_EQ(run.entries[i].modified.instant, (core::Instant{kVersion, 0}));
    EXPECT_EQ(run.entries[i].modified.utc_offset, kUtcPlus8);
  }
}

TEST_P(EntryDelivery, RefusesPacksThatAreNotNewer) {
  const Bytes body = WriterBody(kFive);
  for (const pack_test::Refusal& c : pack_test::Refusals(body)) {
    Outcome run = UnpackAll(c.pack, threads(), c.held_version);
    EXPECT_EQ(run.error, "no new contents") << c.what;
    EXPECT_EQ(run.code, c.code) << c.what;
    EXPECT_EQ(run.version, 0) << c.what;
    EXPECT_TRUE(run.entries.empty()) << c.what;
  }
  Outcome newer = UnpackAll(Frame(kVersion, body), threads(), kVersion - 1);
  EXPECT_EQ(newer.error, "");
  EXPECT_EQ(newer.entries.size(), kFive.size());
}

TEST_P(EntryDelivery, AnEmptyArchiveGivesTheVersionAndNoEntries) {
  Bytes empty_body = {0x50, 0x4B, 0x05, 0x06};
  empty_body.resize(22);
  Outcome run = UnpackAll(Frame(kVersion, empty_body), threads());
  EXPECT_EQ(run.error, "");
  EXPECT_EQ(run.version, kVersion);
  EXPECT_TRUE(run.entries.empty());
}

TEST_P(EntryDelivery, AnEmptyBodyIsNotAnArchive) {
  const Bytes pack = Frame(kVersion, {});
  ASSERT_EQ(pack.size(), 33u);
  Outcome run = UnpackAll(pack, threads());
  EXPECT_EQ(run.error, "zip: not a valid zip file");
  EXPECT_EQ(run.code, core::ErrorCode::damaged);
  EXPECT_EQ(run.version, 0);
}

TEST_P(EntryDelivery, StopsAtTheFirstDamagedEntry) {
  struct Damage {
    std::size_t field;  // offset in the third central header
    std::uint32_t value;
    int width;
    std::string error;
  };
  const std::vector<Damage> damages = {
      {10, 12, 2, "zip: unsupported compression algorithm"},  // method
      {16, 0x12345678, 4, "zip: checksum error"},              // CRC-32
      {24, 0xFFFFFFF0, 4, "unexpected EOF"},                   // uncompressed size: 4 GiB claimed
      {24, 0, 4, "zip: not a valid zip file"},                 // uncompressed size: too small
  };
  std::vector<pack_test::PackedFile> files = kFive;
  files[2].content = "the third entry, damaged";
  for (const Damage& damage : damages) {
    Bytes body = WriterBody(files);
    const std::size_t at = zip_test::CentralHeaderOffset(body, 2) + damage.field;
    for (int i = 0; i < damage.width; ++i) body[at + i] = static_cast<std::uint8_t>(damage.value >> (8 * i));
    Outcome run = UnpackAll(Frame(kVersion, body), threads());
    EXPECT_EQ(run.error, damage.error);
    EXPECT_EQ(run.code, core::ErrorCode::damaged) << damage.error;
    EXPECT_EQ(run.version, 0);
    ASSERT_EQ(run.entries.size(), 2u) << damage.error;
    EXPECT_EQ(run.entries[1].data, files[1].content);
  }
}

TEST_P(EntryDelivery, TurnsFaultsIntoUnpackFailed) {
  const Bytes pack = Frame(kVersion, WriterBody(kFive));
  MemorySource source(pack);
  int calls = 0;
  auto [version, error] = pack_test::Unpack(
      source, source.size(), 0,
      [&](const std::string&, const core::ZonedTime&, std::vector<std::uint8_t>) {
        if (++calls == 2) throw std::runtime_error("disk full");
      },
      threads());
  EXPECT_EQ(error.message(), "unpack failed");
  EXPECT_EQ(error.kind(), core::Error::Kind::err);
  EXPECT_EQ(error.code(), core::ErrorCode::fault);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(calls, 2) << "no entry after the fault";

  // Memory running out is told apart from other faults by its code.
  auto [oom_version, oom_error] = pack_test::Unpack(
      source, source.size(), 0,
      [](const std::string&, const core::ZonedTime&, std::vector<std::uint8_t>) {
        throw std::bad_alloc();
      },
      threads());
  EXPECT_EQ(oom_error.message(), "unpack failed");
  EXPECT_EQ(oom_error.code(), core::ErrorCode::out_of_memory);
  EXPECT_EQ(oom_version, 0);

  // The probe takes three reads; a fault on any later one is caught too.
  for (int good_reads : {3, 4, 6}) {
    ThrowingSource throwing(pack, good_reads);
    Outcome run = UnpackAll(throwing, throwing.size(), 0, threads());
    EXPECT_EQ(run.error, "unpack failed") << good_reads;
    EXPECT_EQ(run.code, core::ErrorCode::fault) << good_reads;
    EXPECT_EQ(run.version, 0) << good_reads;
  }
}

// ---- Packs made by tests/fixtures/packs/make_packs.py ----

std::string Repeat(const std::string& text, int times) {
  std::string all;
  for (int i = 0; i < times; ++i) all += text;
  return all;
}

struct Expected {
  std::string name;
  std::string data;
  core::Instant instant;
  std::int32_t utc_offset;
};

TEST_P(EntryDelivery, ReadsTheFixturePacks) {
  // Every entry there was modified at 2024-03-15 10:30:44 on a clock at
  // UTC+8; the entries without a time field show that wall clock as UTC.
  const core::Instant march15{kVersion, 0};
  const core::Instant wall_clock{kVersion + kUtcPlus8, 0};
  std::string bytes_0_to_255;
  for (int i = 0; i < 256; ++i) bytes_0_to_255 += static_cast<char>(i);
  struct Case {
    std::string file;
    std::vector<Expected> entries;
  };
  const std::vector<Case> cases = {
      {"python_stored.pack",
       {{"hello.txt", "Hello, world!\n", {kVersion, 500'000'000}, kUtcPlus8},
        {"dir/", "", wall_clock, 0},
        {"dir/unix.txt", "unix time\n", march15, kUtcPlus8}}},
      {"python_streamed.pack",
       {{"\\index.html", "<p>" + Repeat("hello ", 40) + "</p>\n", wall_clock, 0},
        {"\\empty.txt", "", wall_clock, 0},
        {"\\data.bin", bytes_0_to_255, wall_clock, 0}}},
      {"python_prefixed.pack", {{"\\a.txt", "after a stub\n", march15, kUtcPlus8}}},
      {"python_zip64.pack",
       {{"\\one.txt", "first entry, long enough\n", wall_clock, 0},
        {"\\two.txt", "second entry\n", wall_clock, 0}}},
      {"crafted_profile.pack",
       {{"\\index.html", "<h1>" + Repeat("vorna ", 30) + "</h1>\n", march15, kUtcPlus8},
        {"\\empty.txt", "", march15, kUtcPlus8}}},
      {"crafted_zip64_end.pack", {{"\\big.txt", "as if it were large\n", wall_clock, 0}}},
      {"crafted_ntfs_extremes.pack",
       {{"\\lowest.txt", "lowest tick count\n", {-933'981'677'286, 522'419'200}, 0},
        {"\\highest.txt", "highest tick count\n", {910'692'730'085, 477'580'700}, 0}}},
  };
  for (const Case& c : cases) {
    Outcome run = UnpackAll(Fixture(c.file), threads());
    EXPECT_EQ(run.error, "") << c.file;
    EXPECT_EQ(run.version, kVersion) << c.file;
    ASSERT_EQ(run.entries.size(), c.entries.size()) << c.file;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(run.entries[i].name, c.entries[i].name) << c.file;
      EXPECT_EQ(run.entries[i].data, c.entries[i].data) << c.file << " " << c.entries[i].name;
      EXPECT_EQ(run.entries[i].modified.instant, c.entries[i].instant) << c.file << " " << c.entries[i].name;
      EXPECT_EQ(run.entries[i].modified.utc_offset, c.entries[i].utc_offset) << c.file << " " << c.entries[i].name;
    }
  }
}

}  // namespace
}  // namespace vorna::res::pack