/*
 * Checks that a thread count given as text is either accepted, with large values cut to a cap, or
 * refused, and that the count chosen without any text stays within the same kind of bounds.
 */
#include "res/pack/compression_threads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace res::pack {
namespace {

TEST(ParseThreadCount, TakesPositiveIntegersOnly) {
  // Large counts are capped, not refused: 65 and 4294967295 both give 64, while 4294967296 no
  // longer fits 32 bits and gives no value. "064" is read as decimal.
  const struct {
    std::string_view text;
    std::optional<unsigned> count;
  } cases[] = {
      {"1", 1u},          {"2", 2u},         {"7", 7u},     {"064", 64u},
      {"65", 64u},        {"4294967295", 64u},
      {"", std::nullopt}, {"0", std::nullopt}, {"-1", std::nullopt}, {"+2", std::nullopt},
      {" 2", std::nullopt}, {"2 ", std::nullopt}, {"2x", std::nullopt}, {"two", std::nullopt},
      {"4294967296", std::nullopt}, {"1.5", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseThreadCount(c.text), c.count) << '"' << c.text << '"';
}

TEST(CompressionThreads, IsAtLeastOneAndAtMostTheCap) {
  const unsigned threads = CompressionThreads();
  EXPECT_GE(threads, 1u);
  EXPECT_LE(threads, kMaxCompressionThreads);
}

}  // namespace
}  // namespace res::pack
