// vorna_pack_probe: a pack's version from its frame alone.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <cstdint>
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

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CApiProbe, GivesTheVersionThatOpeningFindsWhateverIsHeld) {
  test::ScratchDir scratch;
  scratch.WriteFile("site.pack", Text(Frame(kVersion, WriterBody({{"\\index.html", "<p>hello</p>"}}))));
  // A body no reader could open: the probe reads the frame alone.
  scratch.WriteFile("frame.pack", Text(Frame(kVersion + 5, Bytes(500, 'x'))));
  std::int64_t version = 0;
  ASSERT_EQ(vorna_pack_probe(scratch.path("site.pack").c_str(), &version), VORNA_PACK_OK)
      << vorna_pack_last_error();
  EXPECT_EQ(version, kVersion);
  vorna_pack* pack = nullptr;
  ASSERT_EQ(vorna_pack_open(scratch.path("site.pack").c_str(), 0, &pack), VORNA_PACK_OK);
  EXPECT_EQ(vorna_pack_version(pack), version);
  vorna_pack_close(pack);

  ASSERT_EQ(vorna_pack_probe(scratch.path("frame.pack").c_str(), &version), VORNA_PACK_OK)
      << vorna_pack_last_error();
  EXPECT_EQ(version, kVersion + 5);
}

TEST(CApiProbe, NamesTheFileAndWhyItIsNoPack) {
  test::ScratchDir scratch;
  const std::string path = scratch.path("site.pack");
  for (const res::pack_test::Refusal& c : res::pack_test::Refusals(WriterBody({{"\\a.txt", "a"}}))) {
    scratch.WriteFile("site.pack", Text(c.pack));
    std::int64_t version = 99;
    if (c.code == core::ErrorCode::not_newer) {
      // Not newer than a version held: the probe holds none.
      EXPECT_EQ(vorna_pack_probe(path.c_str(), &version), VORNA_PACK_OK) << c.what;
      continue;
    }
    EXPECT_EQ(After(vorna_pack_probe(path.c_str(), &version)), (Outcome{VORNA_PACK_NOT_A_PACK, c.Message(path)}))
        << c.what;
    EXPECT_EQ(version, 99) << c.what << ": left as it was";
    // Opening words it alike.
    vorna_pack* pack = nullptr;
    EXPECT_EQ(After(vorna_pack_open(path.c_str(), 0, &pack)), (Outcome{VORNA_PACK_NOT_A_PACK, c.Message(path)}))
        << c.what;
  }
}

TEST(CApiProbe, ReportsAFileThatCannotBeOpenedAndTheCallersMistakes) {
  test::ScratchDir scratch;
  const std::string missing = scratch.path("missing.pack");
  std::int64_t version = 99;
  EXPECT_EQ(vorna_pack_probe(missing.c_str(), &version), VORNA_PACK_IO_ERROR);
  EXPECT_EQ(std::string(vorna_pack_last_error()).rfind("open " + missing + ": ", 0), 0u) << vorna_pack_last_error();
  EXPECT_EQ(After(vorna_pack_probe(nullptr, &version)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_probe: path_utf8 is NULL"}));
  EXPECT_EQ(After(vorna_pack_probe(missing.c_str(), nullptr)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_probe: version is NULL"}));
  EXPECT_EQ(version, 99);
}

}  // namespace
}  // namespace vorna::capi
