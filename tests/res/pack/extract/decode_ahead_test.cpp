#include "res/pack/extract/decode_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "res/zip/zip_reader.h"
#include "res/zip/zip_test_util.h"
#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using zip_test::Bytes;
using test::MemorySource;

constexpr std::size_t kMiB = 1024 * 1024;

// Runs of 4 KiB of one byte value, each run's value different from the
// next: compresses quickly and well, and pieces delivered out of order or
// twice show.
Bytes Runs(std::size_t size, unsigned seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i / 4096 + seed) % 251);
  return bytes;
}

struct Entry {
  std::string name;
  Bytes content;
};

Bytes Body(const std::vector<Entry>& entries) {
  zip_test::MemorySink sink;
  zip::ZipWriter writer(sink);
  for (const Entry& entry : entries) {
    EXPECT_EQ(writer.AddEntry(zip_test::Header(entry.name)).value, zip::AddStatus::added);
    EXPECT_FALSE(writer.Write(entry.content));
  }
  EXPECT_FALSE(writer.Finish());
  return sink.bytes;
}

// Patches `width` bytes at `field` of the n-th central directory header.
void Damage(Bytes& body, int n, std::size_t field, std::uint32_t value, int width) {
  const std::size_t at = zip_test::CentralHeaderOffset(body, n) + field;
  for (int i = 0; i < width; ++i) body[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

struct Seen {
  Bytes bytes;
  std::string end;  // the error of opening or the read that ended it; "" when left unfinished
};

// Takes every entry of `body` through DecodeAhead with `decoders`
// threads, reading at most `limit` bytes of each in reads of `step`.
std::vector<Seen> ReadAhead(const Bytes& body, unsigned decoders, std::size_t step,
                            std::size_t limit = SIZE_MAX) {
  MemorySource source(body);
  auto [archive, error] = zip::ZipReader::Open(source, source.size());
  EXPECT_FALSE(error) << error.message();
  std::vector<Seen> seen;
  DecodeAhead ahead(archive, 0, archive.count(), decoders);
  for (std::size_t i = 0; i < archive.count(); ++i) {
    Seen entry;
    auto [content, open_error] = ahead.OpenNext();
    if (open_error) {
      entry.end = open_error.message();
      seen.push_back(std::move(entry));
      continue;
    }
    Bytes buffer(step);
    while (entry.bytes.size() < limit) {
      const core::IoResult read = content->Read(buffer);
      entry.bytes.insert(entry.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(read.count));
      if (read.error) {
        entry.end = read.error.message();
        break;
      }
    }
    seen.push_back(std::move(entry));
  }
  return seen;
}

TEST(DecodeAhead, DeliversEveryEntryInOrderWhateverItsSize) {
  // Empty, tiny, piece-sized, beyond what one entry may hold, and beyond
  // what all the entries ahead may hold together.
  const std::vector<Entry> entries = {
      {"\\a", Runs(5, 1)},
      {"\\empty", {}},
      {"\\ahead", Runs(DecodeAhead::kAheadBytes + 3 * kMiB, 2)},
      {"\\piece", Runs(DecodeAhead::kPieceSize, 3)},
      {"\\current", Runs(DecodeAhead::kCurrentBytes + 1, 4)},
      {"\\z", Runs(300, 5)},
  };
  const Bytes body = Body(entries);
  for (unsigned decoders : {1u, 2u, 3u}) {
    for (std::size_t step : {std::size_t{1000}, 3 * DecodeAhead::kPieceSize}) {
      const std::vector<Seen> seen = ReadAhead(body, decoders, step);
      ASSERT_EQ(seen.size(), entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        EXPECT_EQ(seen[i].end, "EOF") << entries[i].name << ", " << decoders << " decoders";
        EXPECT_TRUE(seen[i].bytes == entries[i].content)
            << entries[i].name << ", " << decoders << " decoders, reads of " << step;
      }
    }
  }
}

// More tiny entries than may wait ahead, so that decoders wait to take more
// and are woken by the batch; more decoders than entries in a batch.
TEST(DecodeAhead, DeliversManyTinyEntriesInOrderOnManyDecoders) {
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < 3 * DecodeAhead::kAheadEntries; ++i) {
    entries.push_back({"\\f" + std::to_string(i), Runs(i % 3, static_cast<unsigned>(i))});
  }
  const Bytes body = Body(entries);
  for (unsigned decoders : {2u, 100u}) {
    const std::vector<Seen> seen = ReadAhead(body, decoders, 1000);
    ASSERT_EQ(seen.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(seen[i].end, "EOF") << entries[i].name << ", " << decoders << " decoders";
      EXPECT_TRUE(seen[i].bytes == entries[i].content)
          << entries[i].name << ", " << decoders << " decoders";
    }
  }
}

TEST(DecodeAhead, WhatIsLeftUnreadIsDropped) {
  const std::vector<Entry> entries = {
      {"\\big", Runs(DecodeAhead::kAheadBytes + kMiB, 6)},
      {"\\small", Runs(10, 7)},
      {"\\middle", Runs(3 * DecodeAhead::kPieceSize, 8)},
      {"\\last", Runs(20, 9)},
  };
  const Bytes body = Body(entries);
  for (unsigned decoders : {1u, 2u}) {
    for (std::size_t limit : {std::size_t{0}, std::size_t{100}}) {
      const std::vector<Seen> seen = ReadAhead(body, decoders, 100, limit);
      ASSERT_EQ(seen.size(), entries.size());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const Bytes begin(entries[i].content.begin(),
                          entries[i].content.begin() +
                              static_cast<std::ptrdiff_t>(std::min(limit, entries[i].content.size())));
        EXPECT_TRUE(seen[i].bytes == begin) << entries[i].name << ", first " << limit;
      }
    }
  }

  // A consumer that leaves after the first entry stops the decoders.
  MemorySource source(body);
  auto [archive, error] = zip::ZipReader::Open(source, source.size());
  ASSERT_FALSE(error);
  DecodeAhead ahead(archive, 0, archive.count(), 2);
  ASSERT_FALSE(ahead.OpenNext().error);
}

TEST(DecodeAhead, AnEntryThatFailsFailsInItsPlace) {
  const std::vector<Entry> entries = {
      {"\\first", Runs(2 * kMiB, 1)},
      {"\\bad-method", Runs(1000, 2)},
      {"\\bad-checksum", Runs(DecodeAhead::kCurrentBytes * 2, 3)},
      {"\\after", Runs(1000, 4)},
  };
  Bytes body = Body(entries);
  Damage(body, 1, 10, 12, 2);
  Damage(body, 2, 16, 0x12345678, 4);
  for (unsigned decoders : {1u, 2u, 3u}) {
    const std::vector<Seen> seen = ReadAhead(body, decoders, 64 * 1024);
    ASSERT_EQ(seen.size(), entries.size());
    EXPECT_EQ(seen[0].end, "EOF");
    EXPECT_EQ(seen[1].end, "zip: unsupported compression algorithm");
    EXPECT_TRUE(seen[1].bytes.empty());
    EXPECT_EQ(seen[2].end, "zip: checksum error");
    EXPECT_EQ(seen[3].end, "EOF") << "what comes after is read as it would be in order";
    EXPECT_TRUE(seen[3].bytes == entries[3].content);
  }
}

}  // namespace
}  // namespace vorna::res::pack