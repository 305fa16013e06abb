// Extraction past an entry larger than what the decoders may hold in
// memory ahead of the writing thread: whatever the decoders do with the
// entries after it, the listing keeps pack order, the tree comes out
// byte-exact, and a damaged entry leaves nothing of any entry after it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform/os.h"
#include "res/pack/extract/decode_ahead.h"
#include "vorna-pack/extract.h"
#include "res/pack/pack_test_util.h"
#include "res/pack/parity_packs.h"
#include "res/zip/zip_test_util.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

namespace fs = std::filesystem;
using pack_test::Bytes;
using test::ScratchDir;

// An entry as it goes into the pack, and what a correct extraction leaves
// of it, as TreeOf describes a file.
struct Entry : pack_test::RawEntry {
  std::string content;
};

Entry Small(std::string name, std::string_view content) {
  return {pack_test::Deflated(std::move(name), content), pack_test::Described(content)};
}

// `entry` with its data made to fail its check as it is read (`damage`).
Entry Damaged(Entry entry, pack_test::RawEntry (*damage)(pack_test::RawEntry)) {
  static_cast<pack_test::RawEntry&>(entry) = damage(entry);
  return entry;
}

// An entry whose content is more than the decoders may hold in memory ahead
// of the writing thread, so that the entries after it cannot all wait in
// memory while it is written: a pseudo-random stretch repeated, whose
// length divides no power of two, so that its Deflate data is small and
// quick to make, and any piece written out of place changes the file. Made
// once for the whole program.
const Entry& Large() {
  static const Entry large = [] {
    constexpr std::size_t kStretch = 30011;
    constexpr std::size_t kSize = DecodeAhead::kAheadBytes + (8u << 20);
    std::mt19937 random(26);
    Bytes content(kSize);
    for (std::size_t i = 0; i < kStretch; ++i) content[i] = static_cast<std::uint8_t>(random());
    for (std::size_t i = kStretch; i < kSize; ++i) content[i] = content[i - kStretch];
    return Entry{{"\\big\\large.bin", zip_test::RawDeflate(content, 9, 8),
                  zip_test::Crc(content), kSize},
                 pack_test::Described({reinterpret_cast<const char*>(content.data()), kSize})};
  }();
  return large;
}

Bytes PackOf(const std::vector<Entry>& entries) {
  return pack_test::PackOfRaw({entries.begin(), entries.end()});
}

bool IsSkipped(const Entry& entry) { return entry.name.find("..") != std::string::npos; }
bool IsDirectory(const Entry& entry) { return entry.name.ends_with("\\"); }

// What the extraction of `entries` into `out` lists, in order.
std::vector<std::string> ListingOf(const std::vector<Entry>& entries, const std::string& out) {
  std::vector<std::string> lines;
  for (const Entry& entry : entries) {
    lines.push_back(IsSkipped(entry)
                        ? "skipped " + entry.name + ": the name leads outside the destination"
                        : core::os::SystemPath(out + entry.name));
  }
  return lines;
}

using Tree = std::map<std::string, std::string>;

// The tree that extracting `entries` leaves below its destination, added to
// `tree`: each file and each directory on its way.
void AddWritten(const std::vector<Entry>& entries, Tree& tree) {
  for (const Entry& entry : entries) {
    if (IsSkipped(entry)) continue;
    std::string relative = entry.name.substr(1);
    for (char& c : relative) c = c == '\\' ? '/' : c;
    if (IsDirectory(entry)) relative.pop_back();
    for (std::size_t cut = relative.find('/'); cut != std::string::npos;
         cut = relative.find('/', cut + 1)) {
      tree[relative.substr(0, cut)] = "<directory>";
    }
    tree[relative] = IsDirectory(entry) ? "<directory>" : entry.content;
  }
}

struct Extraction {
  core::Error error;
  std::vector<std::string> lines;  // written paths and skip lines, in the order reported
};

Extraction ExtractListing(const Bytes& pack, const std::string& out, unsigned threads) {
  test::MemorySource source(pack);
  Extraction run;
  ExtractOptions options;
  options.threads = threads;
  options.on_written = [&run](std::string_view path) { run.lines.emplace_back(path); };
  options.on_skipped = [&run](std::string_view name, SkipReason reason) {
    run.lines.push_back("skipped " + std::string(name) + ": " +
                        std::string(SkipReasonText(reason)));
  };
  auto [version, error] = Extract(source, source.size(), out, options);
  EXPECT_EQ(version, error ? 0 : pack_test::kVersion);
  run.error = std::move(error);
  return run;
}

// Small entries in several directories, some nested, with a skipped name
// and a directory entry among them.
std::vector<Entry> ManySmall() {
  const char* const directories[] = {
      "", "\\docs", "\\docs\\guide", "\\img", "\\img\\icons\\small", "\\data"};
  std::vector<Entry> entries;
  for (int i = 0; i < 48; ++i) {
    const std::string number = std::to_string(i);
    std::string content;
    for (int repeat = 0; repeat <= i % 7; ++repeat) content += "entry " + number + "\n";
    entries.push_back(
        Small(std::string(directories[i % 6]) + "\\f" + number + ".txt", i == 17 ? "" : content));
  }
  entries.insert(entries.begin() + 7, Small("\\..\\outside.txt", "never written"));
  entries.insert(entries.begin() + 33, Small("\\empty\\dir\\", ""));
  entries.insert(entries.begin() + 40, Small("\\docs\\..\\..\\up.txt", "never written"));
  return entries;
}

// Where the large entry stands among the small ones: before the one at
// `at`, or last.
struct Position {
  const char* name;
  std::size_t at;
};

void PrintTo(const Position& position, std::ostream* out) { *out << position.name; }

class ExtractPastALargeEntry : public testing::TestWithParam<Position> {};

INSTANTIATE_TEST_SUITE_P(Positions, ExtractPastALargeEntry,
                         testing::Values(Position{"First", 0}, Position{"InTheMiddle", 25},
                                         Position{"Last", SIZE_MAX}),
                         [](const testing::TestParamInfo<Position>& param) {
                           return param.param.name;
                         });

TEST_P(ExtractPastALargeEntry, ListsInPackOrderAndWritesTheTreeExactly) {
  std::vector<Entry> entries = ManySmall();
  const std::size_t at = std::min(GetParam().at, entries.size());
  entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), Large());
  const Bytes pack = PackOf(entries);
  Tree expected;
  AddWritten(entries, expected);
  for (const unsigned threads : {1u, 2u, 3u}) {
    ScratchDir dir;
    const Extraction run = ExtractListing(pack, dir.path("out"), threads);
    EXPECT_FALSE(run.error) << threads << " threads: " << run.error.message();
    EXPECT_EQ(run.lines, ListingOf(entries, dir.path("out"))) << threads << " threads";
    EXPECT_EQ(pack_test::TreeOf(dir.native("out")), expected) << threads << " threads";
  }
}

// The entry that fails is the first damaged one in pack order; none after it
// leaves a file, a temporary name or a directory this run made for it,
// while a directory that was there before stays as it was.
TEST(ExtractPastALargeEntryWithDamage, ADamagedEntryLeavesNothingOfTheEntriesAfterIt) {
  const Entry good = Small("\\early\\checked.txt", "checked content");
  const struct {
    const char* what;
    Entry damaged;
    std::string error;
  } damages[] = {
      {"a wrong CRC-32", Damaged(good, pack_test::WithWrongCrc), "zip: checksum error"},
      {"broken Deflate data", Damaged(good, pack_test::WithBrokenDeflate),
       "flate: corrupt input before offset 1"},
  };
  std::vector<Entry> later = {Small("\\early\\after.txt", "after, in a directory made before"),
                              Small("\\late\\a.txt", "a"),
                              Small("\\late\\deeper\\b.txt", "b"),
                              Small("\\kept\\c.txt", "into a directory that was there"),
                              Small("\\d.txt", "d"),
                              Small("\\late\\empty\\", "")};
  for (int i = 0; i < 24; ++i) {
    const std::string number = std::to_string(i);
    later.push_back(
        Small("\\later" + std::to_string(i % 4) + "\\n" + number + "\\e" + number + ".txt",
              "later entry " + number));
  }
  // More later bytes than the decoders may hold in memory.
  later.push_back(Large());
  later.back().name = "\\late\\large-again.bin";
  const std::vector<Entry> first = {Small("\\a.txt", "a"), Small("\\early\\b.txt", "b")};

  for (const auto& damage : damages) {
    for (const bool after_large : {false, true}) {
      // The entries that are written: those before the damaged one.
      std::vector<Entry> written = first;
      if (after_large) written.push_back(Large());
      std::vector<Entry> entries = written;
      entries.push_back(damage.damaged);
      if (!after_large) entries.push_back(Large());
      entries.insert(entries.end(), later.begin(), later.end());
      const Bytes pack = PackOf(entries);
      Tree expected = {{"kept", "<directory>"}, {"kept/old.txt", "there before"}};
      AddWritten(written, expected);

      for (const unsigned threads : {2u, 3u}) {
        const std::string label = std::string(damage.what) + (after_large ? " after" : " before") +
                                  " the large entry, " + std::to_string(threads) + " threads";
        ScratchDir dir;
        dir.WriteFile("out/kept/old.txt", "there before");
        const Extraction run = ExtractListing(pack, dir.path("out"), threads);
        EXPECT_EQ(run.error.message(), damage.error) << label;
        EXPECT_EQ(run.error.code(), core::ErrorCode::damaged) << label;
        EXPECT_EQ(run.lines, ListingOf(written, dir.path("out"))) << label;
        EXPECT_EQ(pack_test::TreeOf(dir.native("out")), expected) << label;
      }
    }
  }
}

// More entries than may wait ahead of the one being named, so that workers
// wait for room and go on as names are given; a damaged entry among the
// last ones still ends the run there.
TEST(ExtractPastALargeEntry, MoreEntriesThanMayWaitAheadKeepTheirOrder) {
  std::vector<Entry> entries = {Large()};
  for (int i = 0; i < 700; ++i) {
    const std::string number = std::to_string(i);
    entries.push_back(Small("\\many" + std::to_string(i / 100) + "\\" + number + ".txt", number));
  }
  const std::size_t damaged_at = 650;
  std::vector<Entry> damaged = entries;
  damaged[damaged_at] = Damaged(damaged[damaged_at], pack_test::WithWrongCrc);
  const std::vector<Entry> written(entries.begin(),
                                   entries.begin() + static_cast<std::ptrdiff_t>(damaged_at));
  Tree whole;
  AddWritten(entries, whole);
  Tree before_damage;
  AddWritten(written, before_damage);

  for (const unsigned threads : {2u, 3u}) {
    ScratchDir dir;
    const Extraction run = ExtractListing(PackOf(entries), dir.path("out"), threads);
    EXPECT_FALSE(run.error) << threads << " threads: " << run.error.message();
    EXPECT_EQ(run.lines, ListingOf(entries, dir.path("out"))) << threads << " threads";
    EXPECT_EQ(pack_test::TreeOf(dir.native("out")), whole) << threads << " threads";

    const Extraction failed = ExtractListing(PackOf(damaged), dir.path("failed"), threads);
    EXPECT_EQ(failed.error.message(), "zip: checksum error") << threads << " threads";
    EXPECT_EQ(failed.lines, ListingOf(written, dir.path("failed"))) << threads << " threads";
    EXPECT_EQ(pack_test::TreeOf(dir.native("failed")), before_damage) << threads << " threads";
  }
}

}  // namespace
}  // namespace vorna::res::pack