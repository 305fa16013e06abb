#pragma once

// For the tests that hold the outcome of an unpack to that of one thread:
// small packs whose names clash, drawn from a seed; a tree updated in place
// where the disk has little room; and what a run leaves on disk.

#include <cstdint>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "res/pack/pack_test_util.h"

namespace vorna::res::pack_test {

// An entry as it goes into a pack: its Deflate data, with the CRC-32 and
// size its records claim, which a damaged entry gets wrong.
struct RawEntry {
  std::string name;
  Bytes deflate;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// The entry `name` holding `content`, correct.
RawEntry Deflated(std::string name, std::string_view content);

// The entry as it fails its check when read: with a wrong CRC-32, or
// Deflate data that breaks the format.
RawEntry WithWrongCrc(RawEntry entry);
RawEntry WithBrokenDeflate(RawEntry entry);

// The pack of `entries`, in that order, at kVersion.
Bytes PackOfRaw(const std::vector<RawEntry>& entries);

// A pack and the destination it is unpacked into.
struct ClashingPack {
  std::string description;  // the entries' names, for messages
  Bytes pack;
  // What stands in the destination before the run, by its path below it
  // ("/" separators): files with their content, directories as "".
  std::map<std::string, std::string> before;
  bool destination_exists = false;
};

// A small pack drawn from `seed`, the same one for the same seed: names of
// a few short elements, so that files and directories of the same name
// meet often, in both letter cases, with "/" and "\", "." elements and
// repeated separators; directory entries, some holding data; names that
// are skipped; now and then one damaged entry; and sometimes a destination
// that already holds some of those names.
ClashingPack DrawClashingPack(unsigned seed);

// A tree of files to be updated in place by a pack that holds new contents
// for all of them: a large file first, then many small ones. Done one file
// after another, the disk needs room for the largest new file only, as
// each replaces its old one before the next is written; written all at
// once, it needs room for the whole new tree.
struct InPlaceUpdate {
  Bytes pack;
  std::map<std::string, std::string> before;  // the old files, by path ("/")
  std::map<std::string, std::string> after;   // the new ones
  // Room that one file after another needs besides the old tree, with a
  // margin for the file system's own bookkeeping; far less than the new
  // tree.
  std::uintmax_t room = 0;
};
InPlaceUpdate TreeToUpdateInPlace();

// Makes the destination `destination` as `pack` wants it before a run.
void PrepareDestination(const ClashingPack& pack, const std::filesystem::path& destination);

// A file's content as TreeOf describes it: as it is up to 256 bytes, else
// by its size and CRC-32, so that a difference stays readable.
std::string Described(std::string_view content);

// Every name below `root`, hidden ones included, by its path below it
// ("/" separators): a directory as "<directory>", a file by its content
// (Described). Links are listed as "<link>" and not followed.
std::map<std::string, std::string> TreeOf(const std::filesystem::path& root);

}  // namespace vorna::res::pack_test
