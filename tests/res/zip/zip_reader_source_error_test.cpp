#include "res/zip/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "res/zip/zip_test_util.h"
#include "support/memory_streams.h"

// The central directory is read up to the first record that is no directory
// header; the reader's own verdict on that record ends it quietly. An error
// of the source ends it with that error, even one whose text, kind and code
// are those of the reader's own verdicts.

namespace vorna::res::zip {
namespace {

using test::MemorySource;

// Serves the first `served` reads from memory, then fails every read with
// `failure`.
class SourceFailingWith : public core::IReaderAt {
 public:
  SourceFailingWith(std::vector<std::uint8_t> bytes, int served, core::Error failure)
      : memory_(std::move(bytes)), served_(served), failure_(std::move(failure)) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    if (reads_++ >= served_) return {0, failure_};
    return memory_.ReadAt(buffer, offset);
  }

 private:
  MemorySource memory_;
  int served_;
  core::Error failure_;
  int reads_ = 0;
};

TEST(ZipReaderOpen, ASourceErrorThatReadsLikeTheReadersOwnEndsTheDirectoryWithIt) {
  // An archive of no entries, its end record alone: the first read finds
  // it, the second reads the directory up to it.
  const std::vector<std::uint8_t> body =
      zip_test::Hex("50 4B 05 06 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00 00 00 | 00 00");
  const auto size = static_cast<std::int64_t>(body.size());
  MemorySource sound(body);
  const core::Error sound_error = ZipReader::Open(sound, size).error;
  ASSERT_FALSE(sound_error) << sound_error.message();

  for (const char* text : {"zip: not a valid zip file", "unexpected EOF"}) {
    const core::Error failure(text, core::Error::Kind::other, core::ErrorCode::damaged);
    SourceFailingWith source(body, 1, failure);
    EXPECT_EQ(ZipReader::Open(source, size).error, failure) << text;
  }
}

}  // namespace
}  // namespace vorna::res::zip
