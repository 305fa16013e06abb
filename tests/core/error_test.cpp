#include "core/error.h"

#include <gtest/gtest.h>

namespace vorna::core {
namespace {

TEST(ErrorCode, KeepsItsNumbers) {
  // Programs store and compare these numbers: they never change.
  struct Case {
    ErrorCode code;
    int number;
  };
  // The numbers are written out instead of derived from the enum, so reordering its values or
  // inserting one in the middle fails here.
  const Case cases[] = {
      {ErrorCode::none, 0},         {ErrorCode::not_newer, 1},        {ErrorCode::not_a_pack, 2},
      {ErrorCode::damaged, 3},      {ErrorCode::io, 4},               {ErrorCode::not_found, 5},
      {ErrorCode::invalid_argument, 6}, {ErrorCode::out_of_memory, 7}, {ErrorCode::fault, 8},
      {ErrorCode::other, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(static_cast<int>(c.code), c.number);
}

TEST(Error, CarriesACodeBesideItsText) {
  struct Case {
    const char* what;
    Error error;
    ErrorCode code;
    std::string text;
  };
  // A text alone falls back to the code "other", while Os builds its text from the operation, path
  // and reason and sets "io".
  const Case cases[] = {
      {"no error", Error(), ErrorCode::none, ""},
      {"an operating-system error", Error::Os("open", "a.pack", "No such file"), ErrorCode::io,
       "open a.pack: No such file"},
      {"a text alone", Error("something else"), ErrorCode::other, "something else"},
      {"the library's own error", ERR("short write"), ErrorCode::other, "short write"},
      {"the library's own error with a code", ERR("no new contents", ErrorCode::not_newer),
       ErrorCode::not_newer, "no new contents"},
      {"a text, a kind and a code", Error("zip: checksum error", Error::Kind::other, ErrorCode::damaged),
       ErrorCode::damaged, "zip: checksum error"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.code(), c.code) << c.what;
    EXPECT_EQ(c.error.message(), c.text) << c.what;
  }
}

TEST(Error, EqualErrorsAgreeInTextKindCodeAndTag) {
  EXPECT_EQ(ERR("no new contents", ErrorCode::not_a_pack), ERR("no new contents", ErrorCode::not_a_pack));
  EXPECT_FALSE(ERR("no new contents", ErrorCode::not_a_pack) == ERR("no new contents", ErrorCode::not_newer));
  EXPECT_FALSE(ERR("unpack failed") == Error("unpack failed"));
  static constexpr ErrorTag tag{};
  EXPECT_FALSE(Error(tag, "stop", Error::Kind::other, ErrorCode::other) == Error("stop"));
}

// A tag tells an error apart by identity: neither its text, kind and code
// nor those of another tag's error make another error one of its own.
TEST(Error, IsTellsATaggedErrorApartWhateverTheTexts) {
  static constexpr ErrorTag tag{};
  static constexpr ErrorTag other_tag{};
  const Error tagged(tag, "skip this directory", Error::Kind::other, ErrorCode::other);
  EXPECT_TRUE(tagged.is(tag));
  const Error copy = tagged;
  EXPECT_TRUE(copy.is(tag));
  EXPECT_FALSE(tagged.is(other_tag));
  EXPECT_FALSE(Error(other_tag, "skip this directory", Error::Kind::other, ErrorCode::other).is(tag));
  EXPECT_FALSE(Error("skip this directory").is(tag));
  EXPECT_FALSE(Error().is(tag));
  EXPECT_EQ(tagged.message(), "skip this directory");
  EXPECT_EQ(tagged.code(), ErrorCode::other);
}

}  // namespace
}  // namespace vorna::core