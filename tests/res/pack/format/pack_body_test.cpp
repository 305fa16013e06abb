#include "res/pack/format/pack_body.h"

#include <gtest/gtest.h>

#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;
using test::MemorySource;

const Bytes kBody = pack_test::WriterBody({{"\\a.txt", "alpha"}, {"\\b\\c.txt", "gamma"}});

TEST(OpenPackBody, OpensTheArchiveInsideTheFrame) {
  MemorySource source(Frame(kVersion, kBody));
  PackBody body;
  ASSERT_FALSE(OpenPackBody(source, source.size(), kVersion - 1, body));
  EXPECT_EQ(body.version, kVersion);
  EXPECT_EQ(body.window.size(), static_cast<std::int64_t>(kBody.size()));
  ASSERT_EQ(body.archive.count(), 2u);
  EXPECT_EQ(body.archive.name(1), "\\b\\c.txt");
}

TEST(OpenPackBody, RefusesByTheHeldVersionAfterReadingTheFrameOnly) {
  for (const pack_test::Refusal& c : pack_test::Refusals(kBody)) {
    MemorySource source(c.pack);
    PackBody body;
    const core::Error error = OpenPackBody(source, source.size(), c.held_version, body, "site.pack");
    EXPECT_EQ(error.message(), c.Message("site.pack")) << c.what;
    EXPECT_EQ(error.code(), c.code) << c.what;
    EXPECT_LE(source.reads, 3) << c.what;
    EXPECT_EQ(body.version, 0) << c.what;
  }
}

TEST(OpenPackBody, AnArchiveThatFailsKeepsThePacksVersion) {
  // What went wrong past the probe is told of the pack it was found in.
  MemorySource text(Frame(kVersion, Bytes(100, 'x')));
  PackBody body;
  EXPECT_EQ(OpenPackBody(text, text.size(), 0, body).message(), "zip: not a valid zip file");
  EXPECT_EQ(body.version, kVersion);

  pack_test::ThrowingSource failing(Frame(kVersion, kBody), 3);
  PackBody thrown;
  EXPECT_THROW(static_cast<void>(OpenPackBody(failing, failing.size(), 0, thrown)), core::Fault);
  EXPECT_EQ(thrown.version, kVersion);
}

}  // namespace
}  // namespace vorna::res::pack
