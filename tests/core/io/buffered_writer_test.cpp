#include "core/io/buffered_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorna::core {
namespace {

// Records every write it receives; fails once `fail_after` writes were taken.
class RecordingWriter : public IWriter {
 public:
  IoResult Write(ByteView data) override {
    if (writes.size() == fail_after) return {0, Error("write out: disk full")};
    writes.emplace_back(data.begin(), data.end());
    return {data.size(), {}};
  }
  std::string All() const {
    std::string all;
    for (const auto& w : writes) all.append(w.begin(), w.end());
    return all;
  }

  std::vector<std::string> writes;
  // The number of recorded writes cannot reach SIZE_MAX, so by default no write fails.
  std::size_t fail_after = SIZE_MAX;
};

ByteView View(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(BufferedWriter, JoinsSmallWritesAndKeepsTheirOrder) {
  RecordingWriter out;
  // The first three pieces hold 2 + 3 + 3 = 8 bytes and fill the buffer exactly; "ij" and "k" go
  // out with the flush.
  BufferedWriter buffered(out, 8);
  for (const std::string piece : {"ab", "cde", "fgh", "ij", "k"}) {
    EXPECT_EQ(buffered.Write(View(piece)).count, piece.size());
  }
  EXPECT_FALSE(buffered.Flush());
  EXPECT_EQ(out.All(), "abcdefghijk");
  EXPECT_EQ(out.writes.size(), 2u) << "one write per full buffer, one for the rest";
}

TEST(BufferedWriter, PassesLargePiecesStraightThrough) {
  RecordingWriter out;
  BufferedWriter buffered(out, 4);
  buffered.Write(View("xy"));
  buffered.Write(View("0123456789"));
  EXPECT_FALSE(buffered.Flush());
  EXPECT_EQ(out.All(), "xy0123456789");
}

TEST(BufferedWriter, KeepsTheFirstErrorAndWritesNothingAfterIt) {
  RecordingWriter out;
  out.fail_after = 1;
  BufferedWriter buffered(out, 4);
  EXPECT_FALSE(buffered.Write(View("abcd")).error);  // fills and flushes
  EXPECT_EQ(buffered.Write(View("efgh")).error.message(), "write out: disk full");
  EXPECT_EQ(buffered.Write(View("i")).error.message(), "write out: disk full");
  EXPECT_EQ(buffered.Flush().message(), "write out: disk full");
  EXPECT_EQ(out.All(), "abcd");
}

}  // namespace
}  // namespace vorna::core