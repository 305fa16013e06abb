// The UTF-16 to UTF-8 conversion behind vorna_pack_open_w.

#include "capi/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace vorna::capi {
namespace {

TEST(Utf8FromUtf16, TurnsEveryCodePointIntoItsUtf8Form) {
  struct Case {
    const char* what;
    std::u16string utf16;
    std::string utf8;
  };
  const Case cases[] = {
      {"nothing", u"", ""},
      {"ASCII", u"site.pack", "site.pack"},
      {"two bytes", u"\u00FC\u07FF", "\xC3\xBC\xDF\xBF"},
      {"three bytes", u"\u0800\u65E5\uFFFF", "\xE0\xA0\x80\xE6\x97\xA5\xEF\xBF\xBF"},
      {"a surrogate pair, four bytes", u"\U0001F600", "\xF0\x9F\x98\x80"},
      {"the last code point", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"U+0080 and U+007F", u"\u0080\u007F", "\xC2\x80\x7F"},
  };
  for (const Case& c : cases) {
    std::string utf8 = "left over";
    EXPECT_TRUE(Utf8FromUtf16(c.utf16, utf8)) << c.what;
    EXPECT_EQ(utf8, c.utf8) << c.what;
  }
}

TEST(Utf8FromUtf16, RefusesUnpairedSurrogates) {
  const std::u16string cases[] = {
      std::u16string(u"a") + char16_t(0xD800),                      // a lead at the end
      std::u16string(u"a") + char16_t(0xD800) + u"b",               // a lead before no trail
      std::u16string(u"a") + char16_t(0xDC00) + u"b",               // a trail alone
      std::u16string() + char16_t(0xD800) + char16_t(0xD800) + char16_t(0xDC00),  // two leads
  };
  for (const std::u16string& utf16 : cases) {
    std::string utf8;
    EXPECT_FALSE(Utf8FromUtf16(utf16, utf8)) << utf16.size() << " units";
  }
}

}  // namespace
}  // namespace vorna::capi
