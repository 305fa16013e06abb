// vorna_pack_open_w: a pack opened by a UTF-16 path, as Windows programs
// hold them. Built on Windows only, where the header declares the function.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <string>

#include "capi/capi_test_util.h"
#include "res/pack/pack_test_util.h"
#include "support/scratch.h"

namespace vorna::capi {
namespace {

using res::pack_test::Bytes;
using res::pack_test::Frame;
using res::pack_test::kVersion;
using res::pack_test::WriterBody;
using test::After;
using test::Outcome;
using test::Pack;

// Latin, CJK, and a character beyond the BMP, which UTF-16 holds as a
// surrogate pair.
constexpr std::string_view kName = "\xC3\xBC" "ber-\xE6\x97\xA5\xE6\x9C\xAC-\xF0\x9F\x98\x80.pack";

TEST(CApiOpenW, OpensAPackByANonAsciiPath) {
  test::ScratchDir scratch;
  const Bytes bytes = Frame(kVersion, WriterBody({{"\\index.html", "<p>hello</p>"}}));
  scratch.WriteFile(kName, std::string(bytes.begin(), bytes.end()));
  vorna_pack* opened = nullptr;
  ASSERT_EQ(vorna_pack_open_w(scratch.native(kName).wstring().c_str(), 0, &opened), VORNA_PACK_OK)
      << vorna_pack_last_error();
  const Pack pack(opened);
  EXPECT_EQ(vorna_pack_version(pack.get()), kVersion);
  ASSERT_EQ(vorna_pack_count(pack.get()), 1u);
  char content[12];
  EXPECT_EQ(vorna_pack_read(pack.get(), 0, content, sizeof content), VORNA_PACK_OK) << vorna_pack_last_error();
  EXPECT_EQ(std::string(content, sizeof content), "<p>hello</p>");
}

TEST(CApiOpenW, NamesTheFileInUtf8AndFailsAsOpeningByAUtf8PathDoes) {
  test::ScratchDir scratch;
  // A missing file.
  vorna_pack* pack = nullptr;
  EXPECT_EQ(vorna_pack_open_w(scratch.native(kName).wstring().c_str(), 0, &pack), VORNA_PACK_IO_ERROR);
  EXPECT_EQ(std::string(vorna_pack_last_error()).rfind("open " + scratch.path(kName) + ": ", 0), 0u)
      << vorna_pack_last_error();
  EXPECT_EQ(pack, nullptr);
  // A file that is no pack, and one not newer than the version held.
  scratch.WriteFile(kName, "just a text file, not a pack at all");
  EXPECT_EQ(After(vorna_pack_open_w(scratch.native(kName).wstring().c_str(), 0, &pack)),
            (Outcome{VORNA_PACK_NOT_A_PACK, scratch.path(kName) + " is not a pack: its magic is wrong"}));
  const Bytes bytes = Frame(kVersion, WriterBody({}));
  scratch.WriteFile(kName, std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(After(vorna_pack_open_w(scratch.native(kName).wstring().c_str(), kVersion, &pack)),
            (Outcome{VORNA_PACK_NO_NEW_CONTENTS, "no new contents"}));
  EXPECT_EQ(pack, nullptr);
}

TEST(CApiOpenW, RefusesAnUnpairedSurrogateAndNullPointers) {
  vorna_pack* pack = nullptr;
  for (const std::wstring& path : {std::wstring(L"site") + wchar_t(0xD83D) + L".pack",
                                  std::wstring(L"site") + wchar_t(0xDE00) + L".pack",
                                  std::wstring(L"site.pack") + wchar_t(0xD83D)}) {
    EXPECT_EQ(After(vorna_pack_open_w(path.c_str(), 0, &pack)),
              (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_open_w: the path holds an unpaired surrogate"}));
    EXPECT_EQ(pack, nullptr);
  }
  EXPECT_EQ(After(vorna_pack_open_w(nullptr, 0, &pack)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_open_w: path is NULL"}));
  EXPECT_EQ(After(vorna_pack_open_w(L"site.pack", 0, nullptr)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_open_w: pack is NULL"}));
}

}  // namespace
}  // namespace vorna::capi
