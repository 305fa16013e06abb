// PackReader::ProbeVersion, and the texts by which PackReader::Open names a
// file that is no pack.

#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "res/pack/pack_test_util.h"
#include "vorna-pack/pack_reader.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;

std::string Text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(PackReaderProbeVersion, ReadsTheFrameAloneWhateverTheBodyHolds) {
  test::ScratchDir scratch;
  scratch.WriteFile("site.pack", Text(Frame(kVersion, pack_test::WriterBody({{"\\a.txt", "a"}}))));
  // A body that no reader could open: only the frame is read.
  scratch.WriteFile("body.pack", Text(Frame(kVersion + 1, Bytes(1000, 'x'))));
  for (const auto& [name, version] : {std::pair{"site.pack", kVersion}, {"body.pack", kVersion + 1}}) {
    auto [probed, error] = PackReader::ProbeVersion(scratch.path(name));
    EXPECT_FALSE(error) << name << ": " << error.message();
    EXPECT_EQ(probed, version) << name;
  }
}

TEST(PackReaderProbeVersion, NamesTheFileAsGivenAndWhyItIsNoPack) {
  test::ScratchDir scratch;
  const test::WorkingDirectory inside(scratch.path());
  for (const pack_test::Refusal& c : pack_test::Refusals(pack_test::WriterBody({{"\\a.txt", "a"}}))) {
    if (c.code != core::ErrorCode::not_a_pack) continue;
    scratch.WriteFile("site.pack", Text(c.pack));
    const core::Error probed = PackReader::ProbeVersion("site.pack").error;
    EXPECT_EQ(probed.message(), c.Message("site.pack")) << c.what;
    EXPECT_EQ(probed.code(), core::ErrorCode::not_a_pack) << c.what;
    // Opening words it alike.
    const core::Error opened = PackReader::Open("site.pack").error;
    EXPECT_EQ(opened.message(), c.Message("site.pack")) << c.what;
    EXPECT_EQ(opened.code(), core::ErrorCode::not_a_pack) << c.what;
  }
}

TEST(PackReaderProbeVersion, AMissingFileIsAnIoError) {
  test::ScratchDir scratch;
  const std::string path = scratch.path("missing.pack");
  auto [version, error] = PackReader::ProbeVersion(path);
  EXPECT_EQ(error.code(), core::ErrorCode::io);
  EXPECT_EQ(error.message().rfind("open " + path + ": ", 0), 0u) << error.message();
  EXPECT_EQ(version, 0);
}

}  // namespace
}  // namespace vorna::res::pack
