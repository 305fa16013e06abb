#include "res/pack/frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/little_endian.h"

namespace res::pack {
namespace {

// An in-memory file for the probe.
class MemoryReaderAt : public core::IReaderAt {
 public:
  explicit MemoryReaderAt(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size()) {
      return {0, core::Error::Eof()};
    }
    const std::size_t n = std::min(buffer.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
  }

 private:
  std::vector<std::uint8_t> bytes_;
};

class ThrowingReaderAt : public core::IReaderAt {
 public:
  core::IoResult ReadAt(core::MutableByteView, std::int64_t) override {
    throw core::Fault("device gone");
  }
};

std::vector<std::uint8_t> Frame(std::string_view magic, std::int64_t version,
                                std::string_view body, std::int64_t trailer) {
  core::le::Builder b;
  b.Text(magic).I64(version).Text(body).I64(trailer);
  return b.bytes();
}

std::int64_t Probe(const std::vector<std::uint8_t>& bytes) {
  MemoryReaderAt r(bytes);
  return Version(&r, static_cast<std::int64_t>(bytes.size()));
}

TEST(Frame, MagicIsSeventeenBytes) {
  EXPECT_EQ(magic_length, 17);
  EXPECT_EQ(pack_magic.size(), 17u);
}

TEST(Version, ReturnsTheStoredVersionOfWellFormedFrames) {
  // The magic takes 17 bytes, the version and the trailer 8 each, so an empty body gives the
  // smallest valid frame: 33 bytes.
  EXPECT_EQ(Probe(Frame(pack_magic, 1700000000, "", 0)), 1700000000);  // 33 bytes
  EXPECT_EQ(Probe(Frame(pack_magic, 42, "body", 4)), 42);
  // Version 0 and negative versions come back as stored.
  EXPECT_EQ(Probe(Frame(pack_magic, 0, "xy", 2)), 0);
  EXPECT_EQ(Probe(Frame(pack_magic, -5, "xy", 2)), -5);
}

TEST(Version, RejectsMalformedFrames) {
  const auto good = Frame(pack_magic, 77, "body", 4);

  std::vector<std::uint8_t> short_file(good.begin(), good.begin() + 32);
  EXPECT_EQ(Probe(short_file), 0) << "shorter than 33 bytes, though it starts with the magic";

  EXPECT_EQ(Probe(Frame("vorna-STATIC-PACK", 77, "body", 4)), 0) << "magic in other case";
  EXPECT_EQ(Probe(Frame(pack_magic, 77, "body", 3)), 0) << "trailer one short";
  EXPECT_EQ(Probe(Frame(pack_magic, 77, "body", 5)), 0) << "trailer one long";

  // The last eight bytes now begin one byte later and read as 0, while five bytes lie between them
  // and the version.
  auto appended = good;
  appended.push_back(0);
  EXPECT_EQ(Probe(appended), 0) << "a byte appended";

  // A trailer so large that the sum wraps must not be taken for a match.
  EXPECT_EQ(Probe(Frame(pack_magic, 77, "body", INT64_MAX)), 0);
  EXPECT_EQ(Probe({}), 0);
}

TEST(Version, NeverFailsOutward) {
  EXPECT_EQ(Version(nullptr, 100), 0);

  ThrowingReaderAt throwing;
  EXPECT_EQ(Version(&throwing, 100), 0);

  // A size that claims more than the reader holds: the reads fail.
  const auto good = Frame(pack_magic, 77, "body", 4);
  MemoryReaderAt r(good);
  EXPECT_EQ(Version(&r, static_cast<std::int64_t>(good.size()) + 8), 0);
}

}  // namespace
}  // namespace res::pack
