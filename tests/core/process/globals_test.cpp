#include "core/process/globals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.h"

// The test program's main runs InitGlobals before the tests.
namespace vorna::core {
namespace {

TEST(AppName, TakesWhatFollowsTheLastBackslash) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\tools\\vorna-pack.exe", "vorna-pack.exe"},
      {"vorna-pack", "vorna-pack"},
      {"\\usr\\bin\\vorna-pack", "vorna-pack"},
      {"tools\\", ""},
      {"", ""},
  };
  for (const auto& [argv0, name] : cases) EXPECT_EQ(AppName(argv0), name) << argv0;
}

TEST(Globals, AppNameIsThisProgramsName) {
  EXPECT_TRUE(app_name().starts_with("core_tool_tests")) << app_name();
}

TEST(Globals, IntegerPatternTakesSignedIntegersWithoutLeadingZeros) {
  const std::pair<const char*, bool> cases[] = {
      {"7", true},    {"+12", true}, {"-5", true}, {"1234567890123456789012", true},
      {"0", false},   {"-0", false}, {"007", false}, {"", false},
      {"+", false},   {"1.5", false}, {" 1", false}, {"12a", false},
      {"+-1", false},
  };
  for (const auto& [text, matches] : cases) {
    EXPECT_EQ(std::regex_match(text, integer_pattern()), matches) << text;
  }
}

TEST(Globals, HtmlEscaperLeavesTheAmpersand) {
  EXPECT_EQ(html_escaper().Replace("a<\"b\">&'c'"), "a&lt;&quot;b&quot;&gt;&&#39;c&#39;");
  EXPECT_EQ(html_escaper().Replace("plain"), "plain");
}

TEST(Globals, QuoteEscaperDoublesBackslashesAndEscapesQuotes) {
  EXPECT_EQ(quote_escaper().Replace("say\"\\\""), "say\\\"\\\\\\\"");
}

TEST(CharReplacer, OnePassAndTheFirstPairForACharacter) {
  const CharReplacer replacer{{'a', "b"}, {'b', "c"}, {'a', "x"}, {'\xE9', "e"}};
  // "a" becomes "b", which is not replaced again; bytes above 0x7F work too.
  EXPECT_EQ(replacer.Replace("ab\xE9-"), "bce-");
  EXPECT_EQ(replacer.Replace(""), "");
}

TEST(Globals, ExitHooksHoldShutdownOnly) {
  const runable_list& hooks = exit_hooks();
  ASSERT_NE(hooks.head, nullptr);
  EXPECT_EQ(hooks.head->next, nullptr);
  EXPECT_EQ(hooks.tail, hooks.head.get());
  void (*const* hook)() = hooks.head->fn.target<void (*)()>();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(*hook, &shutdown);
}

TEST(Runable, AppendAndPrependKeepHeadAndTail) {
  std::vector<int> ran;
  runable_list list;
  list.Prepend([&] { ran.push_back(2); });
  EXPECT_EQ(list.tail, list.head.get());
  list.Append([&] { ran.push_back(3); });
  list.Prepend([&] { ran.push_back(1); });
  list.Append([&] { ran.push_back(4); });
  EXPECT_EQ(list.tail->next, nullptr);
  list.Run();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
  // The last item appended is the tail.
  ran.clear();
  list.tail->fn();
  EXPECT_EQ(ran, std::vector<int>{4});
}

TEST(Globals, RandomServesStandardDistributions) {
  std::uniform_int_distribution<int> die(1, 6);
  std::vector<int> seen(7);
  for (int i = 0; i < 600; ++i) ++seen.at(static_cast<std::size_t>(die(random())));
  for (int face = 1; face <= 6; ++face) EXPECT_GT(seen[static_cast<std::size_t>(face)], 0);
}

TEST(StopSignal, CloseReleasesEveryWaiterOnce) {
  StopSignal signal;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      signal.Wait();
      ++released;
    });
  }
  EXPECT_FALSE(signal.IsClosed());
  signal.Close();
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(released, 3);
  signal.Wait();  // a closed signal releases later waiters at once
  EXPECT_THROW(signal.Close(), Fault);
}

TEST(TaskGroup, CountsDownToZeroAndNeverBelow) {
  TaskGroup group;
  group.Wait();  // nothing running
  group.Add(2);
  std::thread first([&] { group.Done(); });
  std::thread second([&] { group.Done(); });
  group.Wait();
  first.join();
  second.join();
  EXPECT_THROW(group.Done(), Fault);
  group.Wait();  // the failed Done left the count at zero
}

TEST(Shutdown, ClosesTheSignalOnceAndWaitsForTasks) {
  const std::shared_ptr<StopSignal> signal = stop_signal();
  ASSERT_NE(signal, nullptr);
  std::atomic<bool> task_ended{false};
  task_group().Add();
  std::thread task([signal, &task_ended] {
    signal->Wait();
    task_ended = true;
    task_group().Done();
  });

  shutdown();
  EXPECT_TRUE(task_ended);
  EXPECT_TRUE(signal->IsClosed());
  EXPECT_EQ(stop_signal(), nullptr);

  shutdown();  // nothing left to close, no task left: returns
  task.join();
}

// Runs in a fresh process (a child of the threadsafe style starts the test
// program again), so the signal above is still in place there.
TEST(ShutdownDeathTest, IgnoresASignalClosedElsewhere) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        stop_signal()->Close();
        shutdown();
        shutdown();
        // The close failed, so the signal was not removed either.
        std::exit(stop_signal() != nullptr ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vorna::core