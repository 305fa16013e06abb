#include "res/pack/format/frame.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/io/little_endian.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using test::MemorySource;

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
  MemorySource r(bytes);
  return Version(&r, static_cast<std::int64_t>(bytes.size()));
}

TEST(Frame, MagicIsSeventeenBytes) {
  EXPECT_EQ(magic_length, 17);
  EXPECT_EQ(pack_magic.size(), 17u);
}

TEST(Version, ReturnsTheStoredVersionOfWellFormedFrames) {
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
  MemorySource r(good);
  EXPECT_EQ(Version(&r, static_cast<std::int64_t>(good.size()) + 8), 0);
}

}  // namespace
}  // namespace vorna::res::pack