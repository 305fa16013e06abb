#pragma once

// Proves that a previous pack's entry holds a file's content, by decoding
// its Deflate data and comparing every byte with the file as it is read
// now. Runs on the compression workers; a decode costs about a tenth of
// compressing again.

#include <cstdint>
#include <string>

#include "core/io/streams.h"
#include "res/pack/previous_pack.h"

namespace res::pack {

// Whether an entry's data may be taken for a file, and the checksum the
// new entry then gets.
struct ReuseCheck {
  bool reusable = false;
  std::uint32_t crc = 0;   // of the file's content, when reusable
  std::uint64_t size = 0;  // likewise
};

// Decodes `entry`'s data from `body` and compares it with what `content`
// delivers to its end. Reusable when every decoded byte equals the
// content's, the content ends where the data does, the Deflate stream ends
// exactly at the data's last byte (the data holds nothing else, as this
// packer's entries never do), and the size and CRC-32 equal the entry's
// records. A read error of either side, damaged data or any difference
// makes it not reusable; nothing is reported.
ReuseCheck CheckContent(core::IReaderAt& body, const PreviousEntry& entry, core::IReader& content);

// CheckContent for the file at `path`, opened here. A file that cannot be
// opened is not reusable.
ReuseCheck CheckFile(core::IReaderAt& body, const PreviousEntry& entry, const std::string& path);

// Whether `entry`'s data decodes to at least `prefix.size()` bytes that
// begin with `prefix`.
bool DecodesWithPrefix(core::IReaderAt& body, const PreviousEntry& entry, core::ByteView prefix);

}  // namespace res::pack
