// Threads make an extraction faster, never different: for any pack,
// damaged or not, the files, the lines reported, the last line and what is
// left below the destination are those of one thread doing all the work.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/platform/os.h"
#include "res/pack/parity_packs.h"
#include "vorna-pack/extract.h"
#include "support/memory_streams.h"
#include "support/scratch.h"
#ifndef _WIN32
#include "support/tmpfs_folder.h"
#endif

namespace vorna::res::pack {
namespace {

namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::ClashingPack;
using pack_test::Deflated;
using pack_test::RawEntry;
using pack_test::WithBrokenDeflate;
using pack_test::WithWrongCrc;
using test::MemorySource;
using test::ScratchDir;

constexpr unsigned kThreadCounts[] = {2, 4, 8};

// What a run leaves, with the scratch directory's path, which differs from
// run to run, written as "SCRATCH".
struct Outcome {
  std::vector<std::string> lines;  // written paths and skip lines, in order
  std::string last_line;           // the error's text, or "done"
  std::map<std::string, std::string> tree;  // below the scratch directory
};

std::string WithoutScratch(std::string text, const std::string& scratch) {
  for (std::size_t at = text.find(scratch); at != std::string::npos; at = text.find(scratch, at)) {
    text.replace(at, scratch.size(), "SCRATCH");
  }
  return text;
}

Outcome ExtractWith(const ClashingPack& pack, unsigned threads) {
  ScratchDir dir;
  pack_test::PrepareDestination(pack, dir.native("out"));
  Outcome outcome;
  ExtractOptions options;
  options.threads = threads;
  options.on_written = [&](std::string_view path) {
    outcome.lines.push_back(
        WithoutScratch(std::string(path), core::os::SystemPath(dir.path())));
  };
  options.on_skipped = [&](std::string_view name, SkipReason reason) {
    outcome.lines.push_back("skipped " + std::string(name) + ": " +
                            std::string(SkipReasonText(reason)));
  };
  MemorySource source(pack.pack);
  const core::Error error = Extract(source, source.size(), dir.path("out"), options).error;
  outcome.last_line = error ? WithoutScratch(error.message(), dir.path()) : "done";
  outcome.tree = pack_test::TreeOf(dir.native());
  return outcome;
}

void ExpectSameAsOneThread(const ClashingPack& pack) {
  const Outcome one = ExtractWith(pack, 1);
  for (const unsigned threads : kThreadCounts) {
    const Outcome many = ExtractWith(pack, threads);
    EXPECT_EQ(many.lines, one.lines) << threads << " threads: " << pack.description;
    EXPECT_EQ(many.last_line, one.last_line) << threads << " threads: " << pack.description;
    EXPECT_EQ(many.tree, one.tree) << threads << " threads: " << pack.description;
  }
}

ClashingPack PackOf(const std::vector<RawEntry>& entries, bool destination_exists = false) {
  ClashingPack pack;
  for (const RawEntry& entry : entries) pack.description += entry.name + " ";
  pack.pack = pack_test::PackOfRaw(entries);
  pack.destination_exists = destination_exists;
  return pack;
}

// Entries after the case itself, so that workers have work ahead of it.
std::vector<RawEntry> WithEntriesAfter(std::vector<RawEntry> entries) {
  for (int i = 0; i < 6; ++i) {
    entries.push_back(Deflated("\\later" + std::to_string(i % 3) + "\\f" + std::to_string(i),
                               std::string(40000 + i, 'x')));
  }
  return entries;
}

TEST(ExtractThreads, AFileAndThenADirectoryOfItsNameFailAsOneThreadFails) {
  const ClashingPack pack = PackOf(WithEntriesAfter({Deflated("\\a", "a file"),
                                                     Deflated("\\a\\b", "below a file")}));
  ScratchDir dir;
  const std::string out = dir.path("out");
  std::vector<std::string> lines;
  ExtractOptions options;
  options.on_written = [&](std::string_view path) { lines.emplace_back(path); };
  MemorySource source(pack.pack);
  const core::Error error = Extract(source, source.size(), out, options).error;
  EXPECT_TRUE(error.message().starts_with("mkdir " + out + "\\a: ")) << error.message();
  EXPECT_EQ(lines, std::vector<std::string>{core::os::SystemPath(out + "\\a")});
  EXPECT_EQ(pack_test::TreeOf(dir.native("out")),
            (std::map<std::string, std::string>{{"a", "a file"}}));
  ExpectSameAsOneThread(pack);
}

// Each case with entries after it, into a destination that is missing
// and one that is there.
TEST(ExtractThreads, NamesThatMeetLeaveWhatOneThreadLeaves) {
  const struct {
    const char* what;
    std::vector<RawEntry> entries;
  } cases[] = {
      {"a file, then below it", {Deflated("\\a", "1"), Deflated("\\a\\b", "2")}},
      {"spelled otherwise",
       {Deflated("\\a", "1"), Deflated("\\.\\a\\\\b", "2"), Deflated("/a/c/d", "3")}},
      {"in the other letter case", {Deflated("\\A", "1"), Deflated("\\a\\b", "2")}},
      {"a file, then deeper below a directory of its parent",
       {Deflated("\\a\\b", "1"), Deflated("\\a\\b\\c\\d", "2")}},
      {"a file, then a directory entry of its name", {Deflated("\\a", "1"), Deflated("\\a\\", "")}},
      {"a file far before", {Deflated("\\a", "1"), Deflated("\\x", "x"), Deflated("\\y", "y"),
                             Deflated("\\a\\b", "2")}},
      {"a directory entry, then a file of its name",
       {Deflated("\\a\\", ""), Deflated("\\a", "1")}},
      {"a damaged file in a new directory, the next one there too",
       {WithWrongCrc(Deflated("\\d\\x", "x")), Deflated("\\d\\y", "y"),
        Deflated("\\d\\e\\z", "z")}},
      {"a damaged directory entry first",
       {WithBrokenDeflate(Deflated("\\d\\", "")), Deflated("\\d\\y", "y")}},
      {"only skipped names", {Deflated("\\..\\x", "x"), Deflated("\\d\\", "data")}},
      {"a damaged skipped name first",
       {WithWrongCrc(Deflated("\\..\\x", "x")), Deflated("\\d\\y", "y")}},
  };
  for (const auto& c : cases) {
    for (const bool destination_exists : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (destination_exists ? ", destination there" : ""));
      ExpectSameAsOneThread(PackOf(WithEntriesAfter(c.entries), destination_exists));
      ExpectSameAsOneThread(PackOf(c.entries, destination_exists));
    }
  }
}

// Packs drawn at random, the same ones on every run: file and directory
// names that meet, skipped names, damaged entries, directory entries and
// destinations that already hold some of the names.
TEST(ExtractThreads, DrawnPacksLeaveWhatOneThreadLeaves) {
  constexpr unsigned kPacks = 120;
  unsigned failed = 0;
  unsigned skipping = 0;
  for (unsigned seed = 1; seed <= kPacks; ++seed) {
    const ClashingPack pack = pack_test::DrawClashingPack(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    ExpectSameAsOneThread(pack);
    const Outcome one = ExtractWith(pack, 1);
    failed += one.last_line != "done";
    for (const std::string& line : one.lines) skipping += line.starts_with("skipped ");
  }
  // The draw does meet what it is meant to.
  EXPECT_GT(failed, kPacks / 5);
  EXPECT_LT(failed, kPacks * 4 / 5);
  EXPECT_GT(skipping, kPacks / 5);
}

#ifndef _WIN32
void WriteFiles(const fs::path& root, const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    std::ofstream(root / name, std::ios::binary | std::ios::trunc) << content;
  }
}

// Updates the tree in place where the disk has room for one new file at a
// time besides the old tree, with every thread count: as one thread does,
// each run succeeds and leaves the new tree. Files written ahead hold room
// before the old ones are replaced, so the workers that find no more room
// leave those entries to their turn.
void ExpectAnUpdateInPlaceWithLittleRoom(const fs::path& volume, const std::string& volume_path) {
  const pack_test::InPlaceUpdate update = pack_test::TreeToUpdateInPlace();
  std::map<std::string, std::string> after;
  for (const auto& [name, content] : update.after) after[name] = pack_test::Described(content);
  const fs::path out = volume / "out";
  fs::create_directory(out);
  WriteFiles(out, update.before);
  ASSERT_TRUE(test::LeaveFree(volume, "filler", update.room)) << "too small a file system";
  std::vector<std::string> expected_lines;
  for (const auto& [name, content] : update.after) {
    expected_lines.push_back(core::os::SystemPath(volume_path + "\\out\\" + name));
  }
  for (const unsigned threads : {1u, 2u, 4u, 8u}) {
    std::vector<std::string> lines;
    ExtractOptions options;
    options.threads = threads;
    options.on_written = [&](std::string_view path) { lines.emplace_back(path); };
    MemorySource source(update.pack);
    const core::Error error =
        Extract(source, source.size(), volume_path + "\\out", options).error;
    EXPECT_FALSE(error) << threads << " threads: " << error.message();
    std::sort(lines.begin(), lines.end());  // in pack order; compared as a set here
    EXPECT_EQ(lines, expected_lines) << threads << " threads";
    EXPECT_EQ(pack_test::TreeOf(out), after) << threads << " threads";
    WriteFiles(out, update.before);
  }
}

// On a tmpfs, where files wait for their names unnamed, so that workers
// write them ahead. (Where new files get temporary names, as on FAT, the
// workers only decode and the calling thread writes each file in turn.)
TEST(ExtractThreadsOnASmallDisk, AnUpdateInPlaceNeedsNoMoreRoomThanWithOneThread) {
  test::TmpfsFolder volume(24 << 20);
  if (!volume.mounted()) GTEST_SKIP() << volume.why_not();
  ExpectAnUpdateInPlaceWithLittleRoom(volume.native(), volume.path());
}
#endif

}  // namespace
}  // namespace vorna::res::pack
