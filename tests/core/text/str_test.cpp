#include "core/text/str.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <map>
#include <stdexcept>
#include <utility>

namespace vorna::core {
namespace {

using Case = std::pair<std::string, std::string>;  // {converted, expected}

// Both sides are plain strings, so the index, counted from 0 in the caller's list, is what leads
// back to the failing row.
void ExpectCases(const std::vector<Case>& cases) {
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].first, cases[i].second) << "case " << i;
  }
}

// The unit is picked from the exact count, and rounding does not move it up: 1048575 is one byte
// short of a megabyte, stays in KB and rounds to "1024.0KB". KB and MB take one decimal, GB and TB
// two. TB is the last unit, so the largest count runs to millions of them. Negative counts stay in
// bytes whatever their size.
TEST(Storage, ChoosesTheUnitFirstThenRounds) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0B"},
      {1023, "1023B"},
      {1024, "1.0KB"},
      {1536, "1.5KB"},
      {3481, "3.4KB"},
      // 1280 / 1024 is exactly 1.25: the tie goes to the even digit.
      {1280, "1.2KB"},
      {1792, "1.8KB"},  // 1.75: a tie that goes up to the even digit
      {1048575, "1024.0KB"},
      {1048576, "1.0MB"},
      {1073741823, "1024.0MB"},
      {1073741824, "1.00GB"},
      {1099511627775, "1024.00GB"},
      {1099511627776, "1.00TB"},
      {std::numeric_limits<std::int64_t>::max(), "8388608.00TB"},
      {-5, "-5B"},
      {-1048576, "-1048576B"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(Str.Storage(n), text) << n;
}

// Null pointers and empty optionals give empty text. Byte vectors pass through unchanged, even
// 0xFF and zero bytes, while 32-bit characters are encoded as UTF-8. A char is a character, but
// the 8-bit integers print as numbers.
TEST(Str, ExactTypes) {
  const char* no_text = nullptr;
  ExpectCases({
      {str(std::nullopt), ""},
      {str(nullptr), ""},
      {str(no_text), ""},
      {str(std::optional<int>()), ""},
      {str(std::optional<int>(5)), "5"},
      {str(std::string("text")), "text"},
      {str(std::string_view("view")), "view"},
      {str("literal"), "literal"},
      {str('x'), "x"},
      {str(std::u32string{U'a', 0xE9, 0x1F600}), "a\xC3\xA9\xF0\x9F\x98\x80"},
      // A surrogate half or a value beyond Unicode is not a character.
      {str(std::u32string{0xD800, 0x110000}), "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {str(std::vector<std::uint8_t>{'a', 0xFF, 0x00, 'b'}), std::string("a\xFF\0b", 4)},
      {str(true), "1"},
      {str(false), "0"},
      {str(std::int8_t{-7}), "-7"},
      {str(std::uint8_t{255}), "255"},
      {str(std::numeric_limits<std::int16_t>::min()), "-32768"},
      {str(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {str(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {str(42), "42"},
      {str(42u), "42"},
  });
}

// The digits are the fewest that still read back as the same double, and no exponent is used
// however long the text gets: the largest double takes 17 digits and 292 zeros. Negative zero
// keeps its sign.
TEST(Str, DoublesInPlainNotationWithTheShortestDigits) {
  ExpectCases({
      {str(3.0), "3"},
      {str(0.5), "0.5"},
      {str(-2.5), "-2.5"},
      {str(0.0), "0"},
      {str(-0.0), "-0"},
      {str(1e21), std::string("1").append(21, '0')},
      {str(1e-7), "0.0000001"},
      {str(123.456), "123.456"},
      {str(0.1 + 0.2), "0.30000000000000004"},
      // A float is widened first, so its binary error shows.
      {str(0.1f), "0.10000000149011612"},
      {str(DBL_MAX), std::string("17976931348623157").append(292, '0')},
      {str(5e-324), std::string("0.").append(323, '0').append("5")},
      {str(std::nan("")), "NaN"},
      {str(HUGE_VAL), "+Inf"},
      {str(-HUGE_VAL), "-Inf"},
  });
}

// One capability each, combined below to show which one wins.
struct WithString {
  std::string String() const { return "string"; }
};
struct WithBytes {
  std::vector<std::uint8_t> Bytes() const { return {'b', 'y', 't', 'e', 's'}; }
};
struct WithError : std::runtime_error {
  WithError() : std::runtime_error("error") {}
};
struct WithFile {
  // The error beside the bytes is not looked at.
  Result<std::vector<std::uint8_t>> ReadBytes() const {
    // Bytes and error are both set, so the "file" case below passes only if the bytes are used
    // despite the error.
    return {{'f', 'i', 'l', 'e'}, ERR("read failed")};
  }
};
// Delivers its text one byte per read, the last byte together with the end.
struct WithReader : IReader {
  std::string text = "reader";
  std::size_t at = 0;
  IoResult Read(MutableByteView buffer) override {
    // Covers a read after the last byte has gone out, and an empty text.
    if (at == text.size()) return {0, Error::Eof()};
    buffer[0] = static_cast<std::uint8_t>(text[at++]);
    // For "reader" the sixth call returns one byte and the end at once. A caller that checks the
    // end before taking the byte would lose the final "r".
    return {1, at == text.size() ? Error::Eof() : Error()};
  }
};
struct WithTime {
  ZonedTime Time() const { return {{1709798700, 0}, 3600}; }  // 08:05 UTC
};

// Each struct leaves out the capability that won in the one above it, so the next in line has to
// show itself.
struct AllOfThem : WithString, WithBytes, WithError, WithFile, WithReader, WithTime {};
struct FromBytesOn : WithBytes, WithError, WithFile, WithReader, WithTime {};
struct FromErrorOn : WithError, WithFile, WithReader, WithTime {};
struct FromFileOn : WithFile, WithReader, WithTime {};
struct FromReaderOn : WithReader, WithTime {};

TEST(Str, TheFirstCapabilityInOrderWins) {
  // These are named variables rather than temporaries, each with its own read position starting at
  // 0.
  AllOfThem all;
  FromBytesOn bytes;
  FromErrorOn error;
  FromFileOn file;
  FromReaderOn reader;
  ExpectCases({
      {str(all), "string"},
      {str(bytes), "bytes"},
      {str(error), "error"},
      {str(file), "file"},
      {str(reader), "reader"},
      {str(WithTime()), "2024-03-07 09:05:00"},
  });
}

TEST(Str, ErrorValuesGiveTheirMessage) {
  ExpectCases({
      {str(ERR("no new contents")), "no new contents"},
      {str(Error::Os("open", "a\\b", "No such file or directory")),
       "open a\\b: No such file or directory"},
      {str(Error()), ""},
      {str(std::runtime_error("bad")), "bad"},
  });
}

// The returned text has no room for an error, so a failed read is thrown as a Fault that carries
// the reader's message unchanged.
TEST(Str, ReaderErrorRaisesAFault) {
  struct FailingReader : IReader {
    IoResult Read(MutableByteView) override { return {0, Error("read x: broken pipe")}; }
  } reader;
  try {
    (void)str(reader);
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_STREQ(fault.what(), "read x: broken pipe");
  }
}

struct TimeOf {
  ZonedTime value;
  ZonedTime Time() const { return value; }
};

// The offset is added before the date is worked out, so it can change the day: 00:30 UTC on 7
// March with -3600 becomes 23:30 on 6 March. Years past 9999 simply take a fifth digit.
TEST(Str, TimesInTheirOwnZone) {
  // This second is the start of year 1. It gives empty text only when the field beside it is 0
  // too; a 1 there already yields a full date.
  const std::int64_t zero = ZonedTime::zero_seconds;
  ExpectCases({
      {str(TimeOf{ZonedTime()}), ""},
      // The zero instant is zero in every zone.
      {str(TimeOf{{{zero, 0}, 3600}}), ""},
      {str(TimeOf{{{zero, 1}, 0}}), "0001-01-01 00:00:00"},
      {str(TimeOf{{{0, 0}, 0}}), "1970-01-01 00:00:00"},
      {str(TimeOf{{{-1, 0}, 0}}), "1969-12-31 23:59:59"},
      {str(TimeOf{{{1709771400, 0}, -3600}}), "2024-03-06 23:30:00"},
      {str(TimeOf{{{1709164800, 0}, 0}}), "2024-02-29 00:00:00"},
      {str(TimeOf{{{951868799, 0}, 19800}}), "2000-03-01 05:29:59"},
      {str(TimeOf{{{253402300800, 0}, 0}}), "10000-01-01 00:00:00"},
  });
}

// An enum is written as its number, so green gives 1. A struct with no known conversion, or text
// that cannot be encoded, yields an empty string and no Fault.
TEST(Str, OtherValuesAsCompactJson) {
  enum class Color { red, green };
  struct Opaque {
    int field;
  };
  ExpectCases({
      {str(std::map<std::string, int>{{"b", 2}, {"a", 1}}), R"({"a":1,"b":2})"},
      {str(std::vector<int>{1, 2, 3}), "[1,2,3]"},
      {str(std::vector<std::string>{"x", "y\"z"}), R"(["x","y\"z"])"},
      {str(Color::green), "1"},
      {str(Opaque{1}), ""},
      // Text that is not UTF-8 cannot be encoded.
      {str(std::vector<std::string>{"\xFF"}), ""},
  });
}

// The address itself is never printed here: a set pointer gives the value behind it, a null one
// gives empty text.
TEST(Str, PointersConvertWhatTheyPointTo) {
  const int answer = 42;
  const int* none = nullptr;
  ExpectCases({{str(&answer), "42"}, {str(none), ""}});
}

// The object that offers Storage can also be called, with the same result as str.
TEST(Str, StrValueAppliesStr) {
  EXPECT_EQ(Str(std::int64_t{-12}), "-12");
  EXPECT_EQ(Str(std::string("same")), "same");
}

}  // namespace
}  // namespace vorna::core