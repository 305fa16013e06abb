#pragma once

// Trees on disk, packs of them and the bytes of those packs, for the tests
// of re-packing over a previous pack.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "res/pack/reuse/previous_pack.h"
#include "res/zip/zip_test_util.h"
#include "support/scratch.h"

namespace vorna::res::pack::repack_test {

using zip_test::Bytes;

// Magic and version come before the body; the trailer follows it.
inline constexpr std::size_t kFrameHead = 17 + 8;
inline constexpr std::size_t kTrailer = 8;

using Tree = std::map<std::string, Bytes>;  // relative name -> content

Bytes RandomData(std::size_t size, unsigned seed);
std::string_view Text(const Bytes& bytes);

// Writes every file of `tree` below `root` (a path below `dir`).
void WriteTree(const test::ScratchDir& dir, const std::string& root, const Tree& tree);

// A whole pack of the tree at `root`, over `previous` if given.
Bytes PackTree(const std::string& root, unsigned threads, PreviousPack* previous = nullptr);

Bytes BodyOf(const Bytes& pack);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// Where the data of the entry `name` begins in the pack file `pack`.
std::size_t DataOffset(const Bytes& pack, const std::string& name);

// Writes `content` over the file `file` below `dir` and gives it its old
// modification time back, so that only its content tells it changed.
void RewriteKeepingTime(const test::ScratchDir& dir, const std::string& file,
                        const Bytes& content);

// This packer's Deflate data for `content`, piece by piece, and whole.
std::vector<Bytes> OwnPieces(const Bytes& content);
Bytes OwnData(const Bytes& content);

// An entry of a crafted previous pack: its name, the file (below the
// scratch directory) whose content and time it takes, and how its data is
// made from that content.
struct CraftedEntry {
  std::string name;
  std::string file;
  std::function<Bytes(const Bytes& content)> encode = OwnData;
};

// Writes a pack of `entries`, in their order, to `pack` below `dir`.
void WriteCraftedPack(const test::ScratchDir& dir, const std::vector<CraftedEntry>& entries,
                      const std::string& pack);

}  // namespace vorna::res::pack::repack_test