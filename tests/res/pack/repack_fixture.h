#pragma once

// Trees on disk, packs of them and the bytes of those packs, for the tests
// of re-packing over a previous pack.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "res/pack/previous_pack.h"
#include "res/zip/zip_test_util.h"
#include "support/scratch.h"

namespace res::pack::repack_test {

using zip_test::Bytes;

// Magic and version come before the body; the trailer follows it.
inline constexpr std::size_t kFrameHead = 17 + 8;
inline constexpr std::size_t kTrailer = 8;

using Tree = std::map<std::string, Bytes>;  // relative name -> content

Bytes RandomData(std::size_t size, unsigned seed);
std::string_view Text(const Bytes& bytes);

// Writes every file of `tree` below `root` (a path below `dir`).
void WriteTree(const vorna_test::ScratchDir& dir, const std::string& root, const Tree& tree);

// A whole pack of the tree at `root`, over `previous` if given.
Bytes PackTree(const std::string& root, unsigned threads, PreviousPack* previous = nullptr);

Bytes BodyOf(const Bytes& pack);

void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& path);

// Where the data of the entry `name` begins in the pack file `pack`.
std::size_t DataOffset(const Bytes& pack, const std::string& name);

}  // namespace res::pack::repack_test
