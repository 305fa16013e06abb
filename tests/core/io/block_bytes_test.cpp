#include "core/io/block_bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vorna::core {
namespace {

// Keeps every write whole; fails from write number `fail_from` on.
class WriteList final : public IWriter {
 public:
  IoResult Write(ByteView data) override {
    if (writes.size() == fail_from) return {0, Error("write out: disk full")};
    writes.emplace_back(data.begin(), data.end());
    return {data.size(), {}};
  }
  std::vector<std::string> writes;
  std::size_t fail_from = SIZE_MAX;
};

ByteView View(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Pieces of the sizes a central directory holds and one larger than any
// block: they come out in order, each whole within one write, and no
// block grows past the largest size unless one piece needs it.
TEST(BlockBytes, HandsBackEveryPieceInOrderAndNeverSplitsOne) {
  std::vector<std::string> pieces;
  for (int i = 0; i < 40000; ++i) {
    pieces.push_back(std::string(59 + i % 40, static_cast<char>('a' + i % 26)));
  }
  pieces.insert(pieces.begin() + 20000, std::string(3 * BlockBytes::kLargestBlock, 'Z'));
  BlockBytes bytes;
  std::string expected;
  for (const std::string& piece : pieces) {
    bytes.Append(View(piece));
    expected += piece;
  }
  EXPECT_EQ(bytes.size(), expected.size());
  WriteList sink;
  ASSERT_FALSE(bytes.WriteTo(sink));
  std::string all;
  std::size_t next = 0;  // the piece each write must begin with
  for (const std::string& write : sink.writes) {
    std::size_t at = 0;
    while (at < write.size()) {
      ASSERT_LT(next, pieces.size());
      ASSERT_EQ(write.compare(at, pieces[next].size(), pieces[next]), 0) << "piece " << next;
      at += pieces[next++].size();
    }
    EXPECT_TRUE(write.size() <= BlockBytes::kLargestBlock ||
                write.size() == 3 * BlockBytes::kLargestBlock);
    all += write;
  }
  EXPECT_EQ(all, expected);
  EXPECT_GT(sink.writes.size(), 3u);
}

TEST(BlockBytes, StopsAtTheSinksFirstError) {
  BlockBytes bytes;
  for (int i = 0; i < 1000; ++i) bytes.Append(View(std::string(4000, 'x')));
  WriteList sink;
  sink.fail_from = 1;
  EXPECT_EQ(bytes.WriteTo(sink).message(), "write out: disk full");
  EXPECT_EQ(sink.writes.size(), 1u);
  BlockBytes empty;
  WriteList untouched;
  EXPECT_FALSE(empty.WriteTo(untouched));
  EXPECT_TRUE(untouched.writes.empty());
}

}  // namespace
}  // namespace vorna::core
