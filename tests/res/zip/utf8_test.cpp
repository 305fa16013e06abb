#include "res/zip/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace vorna::res::zip {
namespace {

using std::string_view_literals::operator""sv;

struct FlagCase {
  std::string_view name;
  bool needs_flag;
};

TEST(Utf8Flag, FollowsTheCharacterRule) {
  const FlagCase cases[] = {
      {"", false},
      {"a.txt", false},
      {" !{}|", false},        // U+0020 and U+007D are the edges of the plain range
      {"\\img\\a.png", true},  // backslash
      {"img\\a.png", true},
      {"a~b.txt", true},           // U+007E
      {"a\x7F", true},             // DEL
      {"tab\there", true},         // below U+0020
      {"\0"sv, true},              // NUL is a character below U+0020
      {"caf\xC3\xA9", true},       // U+00E9
      {"\xE2\x82\xAC", true},      // U+20AC, three bytes
      {"\xF0\x9F\x98\x80", true},  // U+1F600, four bytes
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF, the last valid value
      {"\xED\x9F\xBF", true},      // U+D7FF, just below the surrogates
  };
  for (const FlagCase& c : cases) {
    EXPECT_EQ(NeedsUtf8Flag(c.name), c.needs_flag) << '"' << c.name << '"';
  }
}

TEST(Utf8Flag, IsNeverSetForIllFormedNames) {
  // Each name holds a backslash, which alone would set the flag.
  const std::string_view names[] = {
      "\\\x80",                  // stray continuation byte
      "\\\xC3",                  // truncated two-byte sequence at the end
      "\\\xE2\x82",              // truncated three-byte sequence
      "\\\xC3x",                 // lead byte followed by a non-continuation
      "\\\xC0\xAF",              // overlong "/"
      "\\\xE0\x80\xAF",          // overlong, three bytes
      "\\\xF0\x80\x80\xAF",      // overlong, four bytes
      "\\\xED\xA0\x80",          // U+D800, an encoded surrogate
      "\\\xED\xBF\xBF",          // U+DFFF
      "\\\xF4\x90\x80\x80",      // U+110000, above the range
      "\\\xF8\x88\x80\x80\x80",  // five-byte form
      "\\\xFF",
      "caf\xE9\\",  // Latin-1, not UTF-8
  };
  for (std::string_view name : names) {
    EXPECT_FALSE(NeedsUtf8Flag(name)) << testing::PrintToString(name);
  }
}

}  // namespace
}  // namespace vorna::res::zip