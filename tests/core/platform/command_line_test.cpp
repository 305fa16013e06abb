#include "core/platform/command_line.h"

#include <gtest/gtest.h>

namespace vorna::core {
namespace {

struct SplitCase {
  const char* line;
  std::vector<std::string> expected;
};

TEST(SplitCommandLine, FollowsTheWindowsQuotingRules) {
  const SplitCase cases[] = {
      {R"(tool a b)", {"tool", "a", "b"}},
      {"tool \t a\t\tb  ", {"tool", "a", "b"}},
      {"", {}},
      {"   ", {}},
      {R"("C:\Program Files\tool.exe" res out)", {R"(C:\Program Files\tool.exe)", "res", "out"}},
      {R"(tool "a b" c)", {"tool", "a b", "c"}},
      {R"(tool a"b c"d)", {"tool", "ab cd"}},
      // Backslashes not before a quote are literal.
      {R"(tool C:\res\ out)", {"tool", R"(C:\res\)", "out"}},
      {R"(tool a\\b)", {"tool", R"(a\\b)"}},
      // 2n backslashes before a quote: n backslashes, the quote toggles.
      {R"(tool "a\\" b)", {"tool", R"(a\)", "b"}},
      {R"(tool a\\\\"b c")", {"tool", R"(a\\b c)"}},
      // 2n+1 backslashes before a quote: n backslashes and a literal quote.
      {R"(tool a\"b)", {"tool", R"(a"b)"}},
      {R"(tool a\\\"b)", {"tool", R"(a\"b)"}},
      // A quoted C:\res\ : the last backslash makes the closing quote literal
      // and the quoted part goes on.
      {R"(tool "C:\res\" out)", {"tool", R"(C:\res" out)"}},
      // Two quotes inside quotes: one literal quote, and quoting ends.
      {R"(tool "a""b c")", {"tool", R"(a"b)", "c"}},
      {R"(tool "a""")", {"tool", R"(a")"}},
      // A pair of quotes alone is an empty argument.
      {R"(tool "" b)", {"tool", "", "b"}},
      {R"(tool a "")", {"tool", "a", ""}},
      {R"(tool "")", {"tool", ""}},
      // An unclosed quote runs to the end of the line.
      {R"(tool "a b)", {"tool", "a b"}},
      {"tool \xC3\xA9t\xC3\xA9", {"tool", "\xC3\xA9t\xC3\xA9"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.expected) << "line: " << c.line;
  }
}

}  // namespace
}  // namespace vorna::core