#include "core/threads/worker_threads.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/environment.h"

namespace vorna::core {
namespace {

// The whole text must be digits, so signs, spaces and trailing letters are refused. Leading zeros
// are fine, as in "064", but a value of zero is not. Numbers too large for the type give 64
// instead of failing.
TEST(ParseThreadCount, TakesPositiveIntegersOnly) {
  const struct {
    std::string_view text;
    std::optional<unsigned> count;
  } cases[] = {
      {"1", 1u},          {"2", 2u},         {"7", 7u},     {"064", 64u},
      {"65", 64u},        {"4294967295", 64u},
      // However large, a whole number counts as the cap.
      {"4294967296", 64u}, {"123456789012345678901234567890", 64u},
      {"", std::nullopt}, {"0", std::nullopt}, {"000", std::nullopt}, {"-1", std::nullopt},
      {"+2", std::nullopt}, {" 2", std::nullopt}, {"2 ", std::nullopt}, {"2x", std::nullopt},
      {"two", std::nullopt}, {"1.5", std::nullopt}, {"-0", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseThreadCount(c.text), c.count) << '"' << c.text << '"';
}

TEST(IgnoredWorkerThreadsSetting, IsTheValueOnlyWhenItAsksForNoCount) {
  const struct {
    std::optional<std::string> setting;  // nullopt: the variable is unset
    std::optional<std::string> ignored;
  } cases[] = {
      {std::nullopt, std::nullopt}, {"", std::nullopt},  {"3", std::nullopt},
      {"99", std::nullopt},         {"0", "0"},          {"-1", "-1"},
      {"abc", "abc"},               {"2x", "2x"},        {" 2", " 2"},
  };
  for (const auto& c : cases) {
    test::ScopedEnvironmentVariable setting(kWorkerThreadsVariable, c.setting);
    EXPECT_EQ(IgnoredWorkerThreadsSetting(), c.ignored) << c.setting.value_or("(unset)");
  }
}

// A count of 0 or 1 starts nothing. From 2 on the count is returned unchanged, with none taken off
// for the caller.
TEST(ThreadsToStart, LeavesTheWorkOfOneThreadToTheCaller) {
  EXPECT_EQ(ThreadsToStart(0), 0u);
  EXPECT_EQ(ThreadsToStart(1), 0u);
  EXPECT_EQ(ThreadsToStart(2), 2u);
  EXPECT_EQ(ThreadsToStart(8), 8u);
}

}  // namespace
}  // namespace vorna::core