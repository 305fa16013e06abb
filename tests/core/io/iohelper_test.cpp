#include "core/io/iohelper.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/io/memory_reader.h"
#include "core/platform/os.h"
#include "support/scratch.h"

namespace vorna::core::iohelper {
namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Plays back a fixed list of read outcomes, then reports Eof.
class ScriptedReader final : public IReader {
 public:
  struct Step {
    std::string data;
    Error error;
  };
  explicit ScriptedReader(std::deque<Step> steps) : steps_(std::move(steps)) {}

  // One read uses up one whole step and copies its data unsplit, so the data must fit the caller's
  // buffer. Data and an error can arrive from the same call.
  IoResult Read(MutableByteView buffer) override {
    if (steps_.empty()) return {0, Error::Eof()};
    Step step = std::move(steps_.front());
    steps_.pop_front();
    std::copy(step.data.begin(), step.data.end(), buffer.begin());
    return {step.data.size(), step.error};
  }
  bool drained() const { return steps_.empty(); }

 private:
  std::deque<Step> steps_;
};

// Keeps what it is given, up to `limit` bytes; beyond that it fails.
class VectorWriter final : public IWriter {
 public:
  explicit VectorWriter(std::size_t limit = SIZE_MAX) : limit_(limit) {}

  IoResult Write(ByteView data) override {
    // Write keeps `bytes` within `limit_`, so the subtraction does not wrap. With a limit of 6 and
    // 4 bytes held, a write of 4 takes 2 and fails.
    const std::size_t n = std::min(data.size(), limit_ - bytes.size());
    bytes.insert(bytes.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
    if (n < data.size()) return {n, ERR("disk full")};
    return {n, {}};
  }

  std::vector<std::uint8_t> bytes;

 private:
  std::size_t limit_;
};

TEST(Copy, StreamsAMultiMebibyteFileExactly) {
  test::ScratchDir scratch;
  std::string content(5 * 1024 * 1024 + 123, '\0');
  std::uint32_t state = 12345;
  for (char& c : content) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  scratch.WriteFile("big.bin", content);

  auto [file, open_error] = os::File::OpenRead(scratch.path("big.bin"));
  ASSERT_FALSE(open_error) << open_error.message();
  VectorWriter out;
  auto [count, error] = Copy(out, file);
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(count, static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(out.bytes == Bytes(content));
}

TEST(Copy, EndsAtEofAndReturnsTheFirstError) {
  struct Case {
    const char* label;
    std::deque<ScriptedReader::Step> steps;
    std::string written;
    Error error;
  };
  const Error broken = ERR("read broke");
  // Bytes that come together with Eof or an error must still be written and counted. The "never"
  // steps would show up in the output if Copy read on after the end.
  const Case cases[] = {
      {"data then eof", {{"ab", {}}, {"cd", {}}}, "abcd", {}},
      {"bytes delivered with eof", {{"ab", {}}, {"cd", Error::Eof()}, {"never", {}}}, "abcd", {}},
      {"immediate eof", {}, "", {}},
      {"bytes delivered with an error", {{"ab", {}}, {"cd", broken}, {"never", {}}}, "abcd",
       broken},
      {"error after data", {{"ab", {}}, {"", broken}}, "ab", broken},
  };
  for (const Case& c : cases) {
    ScriptedReader reader(c.steps);
    VectorWriter out;
    auto [count, error] = Copy(out, reader);
    EXPECT_EQ(error, c.error) << c.label;
    EXPECT_EQ(count, static_cast<std::int64_t>(c.written.size())) << c.label;
    EXPECT_TRUE(out.bytes == Bytes(c.written)) << c.label;
  }
}

TEST(Copy, StopsAtTheFirstWriteErrorWithTheCountWritten) {
  // "abcd" takes 4 of the 6 bytes and "efgh" gets 2 in, which gives the count of 6 while "ijkl" is
  // still queued.
  ScriptedReader reader({{"abcd", {}}, {"efgh", {}}, {"ijkl", {}}});
  VectorWriter out(6);
  auto [count, error] = Copy(out, reader);
  EXPECT_EQ(error, ERR("disk full"));
  EXPECT_EQ(count, 6);
  EXPECT_FALSE(reader.drained());  // nothing more was read after the failure
}

TEST(ReadAll, ReturnsEveryByteAcrossManyReads) {
  std::string content(300 * 1024, 'x');
  content += "tail";
  const auto expected = Bytes(content);
  MemoryReader reader(expected);
  EXPECT_TRUE(ReadAll(reader) == expected);

  MemoryReader empty(ByteView{});
  EXPECT_TRUE(ReadAll(empty).empty());
}

TEST(ReadAll, RaisesAFaultCarryingTheReadError) {
  ScriptedReader reader({{"ab", {}}, {"", Error::Os("read", "x.bin", "I/O error")}});
  try {
    ReadAll(reader);
    FAIL() << "no fault raised";
  } catch (const Fault& fault) {
    EXPECT_STREQ(fault.what(), "read x.bin: I/O error");
  }
}

TEST(ReadToEnd, KeepsTheBytesReadBeforeAnError) {
  ScriptedReader reader({{"ab", {}}, {"c", ERR("read broke")}});
  auto [bytes, error] = ReadToEnd(reader);
  EXPECT_EQ(error, ERR("read broke"));
  EXPECT_TRUE(bytes == Bytes("abc"));
}

TEST(MemoryReader, DeliversThePiecesAskedForThenEof) {
  const auto data = Bytes("hello");
  MemoryReader reader(data);
  // Three bytes at a time split "hello" into "hel" and "lo"; the end is then reported by a read of
  // its own with count 0.
  std::uint8_t buffer[3];
  IoResult first = reader.Read(buffer);
  EXPECT_EQ(first.count, 3u);
  EXPECT_FALSE(first.error);
  IoResult second = reader.Read(buffer);
  EXPECT_EQ(second.count, 2u);
  EXPECT_EQ(std::string(buffer, buffer + 2), "lo");
  IoResult end = reader.Read(buffer);
  EXPECT_EQ(end.count, 0u);
  EXPECT_TRUE(end.error.is_eof());
}

}  // namespace
}  // namespace vorna::core::iohelper