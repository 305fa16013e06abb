// Packs made with any number of compression threads are the same bytes,
// read back to the files they came from, and, for files of one piece, equal
// what the single-threaded streaming writer produces; small files handed to
// the workers in batches change none of it, nor where an error ends a pack.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "core/platform/os.h"
#include "res/deflate/chunk_deflate.h"
#include "res/pack/write/compression_pipeline.h"
#include "res/pack/write/packer.h"
#include "res/pack/unpack_helper.h"
#include "res/zip/zip_writer.h"
#include "support/scratch.h"
#include "res/zip/zip_test_util.h"

namespace vorna::res::pack {

using zip::ZipWriter;

using deflate::kChunkSize;
namespace {

using test::ScratchDir;
using zip_test::Bytes;
using zip_test::MemorySink;
using zip_test::SampleData;

// The frame before the body: magic and version. The version is the clock's
// second, so packs made one after another may differ there and only there.
constexpr std::size_t kFrameHead = 17 + 8;

Bytes RandomData(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes data(size);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  return data;
}

// Stretches of 256 KiB, compressible and random by turns.
Bytes MixedData(std::size_t size) {
  constexpr std::size_t kStretch = 256 * 1024;
  Bytes data;
  for (unsigned i = 0; data.size() < size; ++i) {
    const Bytes stretch = i % 2 == 0 ? SampleData(kStretch, i) : RandomData(kStretch, i);
    data.insert(data.end(), stretch.begin(), stretch.end());
  }
  data.resize(size);
  return data;
}

std::string_view Text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

using Tree = std::map<std::string, Bytes>;  // relative name -> content

// Files of every size class around the piece size, in nested folders.
Tree MakeTree(const ScratchDir& dir) {
  const Tree tree = {
      {"\\empty.txt", {}},
      {"\\a\\empty.bin", {}},
      {"\\a\\small.css", SampleData(3000, 1)},
      {"\\a\\one.byte", {0x42}},
      {"\\b\\exactly-one-piece.bin", MixedData(kChunkSize)},
      {"\\b\\one-piece-and-a-byte.bin", MixedData(kChunkSize + 1)},
      {"\\c\\d\\mixed.bin", MixedData(3 * kChunkSize + kChunkSize / 2)},
      {"\\c\\d\\random.bin", RandomData(kChunkSize + 12345, 9)},
      {"\\z.html", SampleData(70000, 2)},
  };
  for (const auto& [name, content] : tree) dir.WriteFile("res" + name, Text(content));
  return tree;
}

// Runs of small files around a batch's bounds, and the files that break
// them, in walk order.
Tree MakeBatchBoundsTree(const ScratchDir& dir) {
  constexpr std::size_t kBatch = CompressionPipeline::kBatchBytes;
  Tree tree = {
      // A file of the bound alone, then one a byte over it.
      {"\\b\\bound.bin", MixedData(kBatch)},
      {"\\b\\over.bin", MixedData(kBatch + 1)},
      // A large file between small ones.
      {"\\c\\1.txt", SampleData(5000, 1)},
      {"\\c\\2-large.bin", MixedData(2 * kChunkSize + 3)},
      {"\\c\\3.txt", SampleData(7000, 2)},
      {"\\c\\4.txt", {}},
  };
  // Four files that fill a batch exactly, then one of a byte.
  for (unsigned i = 0; i < 4; ++i) {
    tree["\\a\\exact" + std::to_string(i)] = SampleData(kBatch / 4, 10 + i);
  }
  tree["\\a\\next"] = {0x42};
  // More small files in a row than a batch takes.
  for (unsigned i = 0; i < CompressionPipeline::kBatchPieces + 10; ++i) {
    tree["\\d\\f" + std::to_string(100 + i)] = SampleData(3 * i, 20 + i);
  }
  for (const auto& [name, content] : tree) dir.WriteFile("res" + name, Text(content));
  return tree;
}

Bytes PackWith(const std::string& root, unsigned threads) {
  MemorySink out;
  const core::Error error = Pack(root, out, {}, threads);
  EXPECT_FALSE(error) << error.message();
  return out.bytes;
}

// The files of the pack `pack`, unpacked.
Tree Unpacked(const ScratchDir& dir, const Bytes& pack) {
  const std::filesystem::path pack_path = dir.native("out.pak");
  std::ofstream(pack_path, std::ios::binary)
      .write(reinterpret_cast<const char*>(pack.data()), static_cast<std::streamsize>(pack.size()));
  auto [file, open_error] = core::os::File::OpenRead(dir.path("out.pak"));
  EXPECT_FALSE(open_error) << open_error.message();
  Tree unpacked;
  const auto [version, error] = pack_test::Unpack(
      file, static_cast<std::int64_t>(pack.size()), 0,
      [&](const std::string& name, const core::ZonedTime&, std::vector<std::uint8_t> data) {
        unpacked[name] = std::move(data);
      });
  EXPECT_FALSE(error) << error.message();
  EXPECT_GT(version, 0);
  return unpacked;
}

Bytes BodyOf(const Bytes& pack) {
  EXPECT_GT(pack.size(), kFrameHead + 8);
  return Bytes(pack.begin() + kFrameHead, pack.end() - 8);
}

struct TreeCase {
  const char* name;
  Tree (*make)(const ScratchDir&);
};

const TreeCase kTrees[] = {
    {"files of every size class around the piece size", MakeTree},
    {"runs of small files around a batch's bounds", MakeBatchBoundsTree},
};

TEST(ParallelPack, BytesDoNotDependOnTheThreadCount) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    c.make(dir);
    const Bytes one = PackWith(dir.path("res"), 1);
    for (const unsigned threads : {2u, 7u}) {
      const Bytes many = PackWith(dir.path("res"), threads);
      ASSERT_EQ(many.size(), one.size()) << threads << " threads";
      EXPECT_TRUE(std::equal(one.begin() + kFrameHead, one.end(), many.begin() + kFrameHead))
          << threads << " threads";
    }
  }
}

TEST(ParallelPack, ReadsBackToTheSameFiles) {
  for (const TreeCase& c : kTrees) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    const Tree tree = c.make(dir);
    Tree unpacked = Unpacked(dir, PackWith(dir.path("res"), 7));
    EXPECT_EQ(unpacked.size(), tree.size());
    for (const auto& [name, content] : tree) {
      EXPECT_TRUE(unpacked[name] == content) << name;
    }
  }
}

// What a pack of the tree below `dir` gives when `accept` removes the file
// `vanishing` just before it is opened: the names `accept` saw, the error,
// and the bytes written. The file comes back afterwards, as it was.
struct VanishingRun {
  std::vector<std::string> listed;
  std::string error;
  Bytes body;  // all but the frame's head, which holds the clock's second
};

VanishingRun PackWhileAFileVanishes(const ScratchDir& dir, const Tree& tree,
                                    const std::string& vanishing, unsigned threads) {
  const std::filesystem::path file = dir.native("res" + vanishing);
  const std::filesystem::file_time_type modified = std::filesystem::last_write_time(file);
  VanishingRun run;
  Selection selection;
  selection.accept = [&](const std::string& name) {
    run.listed.push_back(name);
    if (name == vanishing) std::filesystem::remove(file);
    return true;
  };
  MemorySink out;
  run.error = Pack(dir.path("res"), out, selection, threads).message();
  if (out.bytes.size() > kFrameHead) {
    run.body.assign(out.bytes.begin() + kFrameHead, out.bytes.end());
  }
  dir.WriteFile("res" + vanishing, Text(tree.at(vanishing)));
  std::filesystem::last_write_time(file, modified);
  return run;
}

TEST(ParallelPack, AFileThatCannotBeOpenedInABatchEndsThePackWhereItDoesWithOneThread) {
  ScratchDir dir;
  const Tree tree = MakeBatchBoundsTree(dir);
  // Inside a batch, at its first place, at its last (the fourth of a
  // batch filled exactly), and after a large file.
  for (const std::string vanishing : {"\\d\\f105", "\\a\\exact0", "\\a\\exact3", "\\c\\3.txt"}) {
    SCOPED_TRACE(vanishing);
    const VanishingRun one = PackWhileAFileVanishes(dir, tree, vanishing, 1);
    EXPECT_EQ(one.listed.back(), vanishing);
    EXPECT_EQ(one.error.rfind("open " + dir.path("res" + vanishing) + ": ", 0), 0u) << one.error;
    for (const unsigned threads : {2u, 7u}) {
      const VanishingRun many = PackWhileAFileVanishes(dir, tree, vanishing, threads);
      EXPECT_EQ(many.listed, one.listed) << threads << " threads";
      EXPECT_EQ(many.error, one.error) << threads << " threads";
      EXPECT_TRUE(many.body == one.body) << threads << " threads";
    }
  }
}

TEST(ParallelPack, IndependentReaderAcceptsTheBody) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  ScratchDir dir;
  MakeTree(dir);
  const Bytes body = BodyOf(PackWith(dir.path("res"), 2));
  const std::string zip = dir.native("body.zip").string();
  std::ofstream(zip, std::ios::binary)
      .write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
  const std::string command =
      "python3 -c 'import sys, zipfile; "
      "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)' '" + zip + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ParallelPack, FilesOfOnePieceGetTheStreamingWritersBytes) {
  ScratchDir dir;
  const Tree tree = {
      {"\\a.txt", SampleData(100, 1)},
      {"\\b\\empty", {}},
      {"\\b\\one-piece.bin", MixedData(kChunkSize)},
      {"\\c.js", SampleData(200000, 3)},
  };
  for (const auto& [name, content] : tree) dir.WriteFile("res" + name, Text(content));

  // The body the single-threaded writer makes of the same files, in walk order.
  MemorySink expected;
  ZipWriter zip(expected);
  for (const auto& [name, content] : tree) {
    const core::Instant modified = core::os::Stat(dir.path("res" + name)).value.modified;
    ASSERT_FALSE(zip.AddEntry({name, modified, core::os::UtcOffsetAt(modified.seconds)}).error);
    ASSERT_FALSE(zip.Write(content));
  }
  ASSERT_FALSE(zip.Finish());

  for (const unsigned threads : {1u, 3u}) {
    EXPECT_TRUE(BodyOf(PackWith(dir.path("res"), threads)) == expected.bytes)
        << threads << " threads";
  }
}

}  // namespace
}  // namespace vorna::res::pack