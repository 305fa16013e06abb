#include "res/pack/write/read_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBlock = ReadAhead::kBlock;
constexpr std::size_t kSmallBlock = ReadAhead::kSmallBlock;

Bytes Numbered(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

// A source in memory that notes every read it is asked for, and fails
// those that reach `fails_from` with an I/O error after delivering the
// bytes before it.
class NotedSource : public core::IReaderAt {
 public:
  explicit NotedSource(Bytes bytes) : memory_(std::move(bytes)) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    reads.emplace_back(offset, buffer.size());
    const auto end = offset + static_cast<std::int64_t>(buffer.size());
    if (end <= fails_from) return memory_.ReadAt(buffer, offset);
    const auto good = static_cast<std::size_t>(std::max<std::int64_t>(fails_from - offset, 0));
    const core::IoResult delivered = memory_.ReadAt(buffer.first(good), offset);
    return {delivered.count, core::Error("read previous.pak: I/O error")};
  }

  std::vector<std::pair<std::int64_t, std::size_t>> reads;
  std::int64_t fails_from = INT64_MAX;

 private:
  test::MemorySource memory_;
};

struct Read {
  std::int64_t offset;
  std::size_t size;
};

// Reads each span through `ahead` and checks the bytes against `expected`.
void ReadAll(ReadAhead& ahead, const Bytes& expected, const std::vector<Read>& spans) {
  for (const Read& span : spans) {
    Bytes buffer(span.size);
    const core::IoResult result = ahead.ReadAt(buffer, span.offset);
    ASSERT_FALSE(result.error) << "at " << span.offset << ": " << result.error.message();
    ASSERT_EQ(result.count, span.size);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), expected.begin() + static_cast<std::ptrdiff_t>(span.offset)))
        << "at " << span.offset;
  }
}

TEST(ReadAhead, SmallReadsFrontToBackCostOneLargeReadPerBlock) {
  const Bytes bytes = Numbered(4 * kBlock + 5000);
  NotedSource source(bytes);
  ReadAhead ahead(source);
  // Spans of 3,000 bytes with a local header's gap between them, and one
  // that runs across a block's end.
  std::vector<Read> spans;
  for (std::int64_t at = 0; at + 3000 <= static_cast<std::int64_t>(bytes.size()); at += 3100) {
    spans.push_back({at, 3000});
  }
  ReadAll(ahead, bytes, spans);
  ASSERT_GE(source.reads.size(), 4u);
  EXPECT_LE(source.reads.size(), 5u);
  for (const auto& [offset, size] : source.reads) EXPECT_EQ(size, kBlock) << "at " << offset;
}

TEST(ReadAhead, ReadsInAnotherOrderLoadOnlySmallBlocks) {
  const Bytes bytes = Numbered(8 * kBlock);
  NotedSource source(bytes);
  ReadAhead ahead(source);
  // Far from the start, backwards, then a far jump forward.
  const std::vector<Read> spans = {{static_cast<std::int64_t>(7 * kBlock), 100},
                                   {static_cast<std::int64_t>(5 * kBlock), 100},
                                   {static_cast<std::int64_t>(2 * kBlock), 100},
                                   {static_cast<std::int64_t>(6 * kBlock), 100}};
  ReadAll(ahead, bytes, spans);
  ASSERT_EQ(source.reads.size(), 4u);
  for (const auto& [offset, size] : source.reads) EXPECT_EQ(size, kSmallBlock) << "at " << offset;
  // Onward again from the last: a large block.
  ReadAll(ahead, bytes, {{static_cast<std::int64_t>(6 * kBlock + kSmallBlock), 100}});
  EXPECT_EQ(source.reads.back(), std::make_pair(static_cast<std::int64_t>(6 * kBlock + kSmallBlock),
                                                kBlock));
}

TEST(ReadAhead, ALargeReadGoesToTheSourceUnlessTheBlockHoldsIt) {
  const Bytes bytes = Numbered(4 * kBlock);
  NotedSource source(bytes);
  ReadAhead ahead(source);
  ReadAll(ahead, bytes, {{10, 100}, {20, ReadAhead::kDirect}});
  EXPECT_EQ(source.reads.size(), 1u) << "the block read for the first read holds the second";
  ReadAll(ahead, bytes, {{static_cast<std::int64_t>(2 * kBlock), ReadAhead::kDirect}});
  ASSERT_EQ(source.reads.size(), 2u);
  EXPECT_EQ(source.reads.back(), std::make_pair(static_cast<std::int64_t>(2 * kBlock),
                                                ReadAhead::kDirect));
  // The block is still the first one.
  ReadAll(ahead, bytes, {{5000, 100}});
  EXPECT_EQ(source.reads.size(), 2u);
}

TEST(ReadAhead, OnlyAReadBeyondWhatTheSourceDeliveredReportsItsError) {
  const Bytes bytes = Numbered(kBlock / 2);
  struct Case {
    const char* what;
    std::int64_t fails_from;
    std::string message;
  };
  const Case cases[] = {
      {"the source's end", INT64_MAX, "EOF"},
      {"an I/O error", 300000, "read previous.pak: I/O error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NotedSource source(bytes);
    source.fails_from = c.fails_from;
    ReadAhead ahead(source);
    const std::size_t good = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(c.fails_from));
    // Inside what was delivered: no error, and no second read.
    ReadAll(ahead, bytes, {{1000, 100}, {static_cast<std::int64_t>(good) - 100, 100}});
    EXPECT_EQ(source.reads.size(), 1u);
    // Across its end: the bytes there are, and the error.
    Bytes buffer(200);
    const core::IoResult result = ahead.ReadAt(buffer, static_cast<std::int64_t>(good) - 50);
    EXPECT_EQ(result.count, 50u);
    EXPECT_EQ(result.error.message(), c.message);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 50, bytes.begin() + good - 50));
  }
}

}  // namespace
}  // namespace vorna::res::pack
