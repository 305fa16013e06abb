#include "res/pack/reuse/previous_pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;

PreviousPack OpenInMemory(const std::vector<pack_test::PackedFile>& files) {
  Bytes pack = pack_test::Frame(pack_test::kVersion, pack_test::WriterBody(files));
  const auto size = static_cast<std::int64_t>(pack.size());
  return PreviousPack::Open(std::make_unique<test::MemorySource>(std::move(pack)), size);
}

std::uint32_t Crc(const std::string& text) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

TEST(PreviousPack, FindsEntriesByTheirNamesAsStoredTheFirstOfEqualNamesCounting) {
  const PreviousPack previous =
      OpenInMemory({{"\\a.txt", "first"}, {"\\b\\c.txt", "gamma"}, {"\\a.txt", "later"}});
  ASSERT_TRUE(previous.is_open());
  ASSERT_EQ(previous.entry_count(), 3u);
  EXPECT_EQ(previous.NameAt(2), "\\a.txt");
  const core::Instant modified{pack_test::kVersion, 0};

  const std::optional<PreviousEntry> a = previous.Find("\\a.txt", 5, modified);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->crc, Crc("first"));
  EXPECT_EQ(a->size, 5u);
  const std::optional<PreviousEntry> c = previous.Find("\\b\\c.txt", 5, modified);
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->crc, Crc("gamma"));
  EXPECT_GT(c->data_offset, a->data_offset);

  // Only the stored bytes match: no other spelling of the path, and the
  // size and time must agree too.
  for (const char* other : {"/a.txt", "a.txt", "\\\\a.txt", "\\A.txt", "\\b/c.txt", "\\a.tx"}) {
    EXPECT_FALSE(previous.Find(other, 5, modified).has_value()) << other;
  }
  EXPECT_FALSE(previous.Find("\\a.txt", 6, modified).has_value());
  EXPECT_FALSE(previous.Find("\\a.txt", 5, {pack_test::kVersion + 1, 0}).has_value());
}

TEST(PreviousPack, OffersNothingOnceClosedOrWhenEmpty) {
  PreviousPack previous = OpenInMemory({{"\\a.txt", "first"}});
  ASSERT_TRUE(previous.is_open());
  previous.Close();
  EXPECT_FALSE(previous.is_open());
  EXPECT_EQ(previous.entry_count(), 0u);
  EXPECT_FALSE(previous.Find("\\a.txt", 5, {pack_test::kVersion, 0}).has_value());

  const PreviousPack empty = OpenInMemory({});
  ASSERT_TRUE(empty.is_open());
  EXPECT_EQ(empty.entry_count(), 0u);
  EXPECT_FALSE(empty.Find("\\a.txt", 5, {pack_test::kVersion, 0}).has_value());
}

}  // namespace
}  // namespace vorna::res::pack
