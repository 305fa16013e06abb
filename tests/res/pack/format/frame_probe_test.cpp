// ProbeFrame: the frame's version, or why the bytes are no pack.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "res/pack/format/frame.h"
#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using test::MemorySource;

// Fails every read with an error of its own.
class FailingSource : public core::IReaderAt {
 public:
  core::IoResult ReadAt(core::MutableByteView, std::int64_t) override {
    return {0, core::Error::Os("read", "site.pack", "Input/output error")};
  }
};

TEST(ProbeFrame, GivesTheVersionOrNamesTheSubjectAndTheReason) {
  const Bytes good = Frame(77, Bytes(4, 'b'));
  Bytes lower_case_magic = good;
  lower_case_magic[0] = 'v';
  Bytes appended = good;
  appended.push_back(0);
  Bytes trailer_one_long = good;
  trailer_one_long[trailer_one_long.size() - 8] += 1;
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t version;  // 0: the reason below
    const char* reason;
  };
  const Case cases[] = {
      {"a sound frame", good, 77, ""},
      {"an empty body", Frame(1700000000, {}), 1700000000, ""},
      {"a negative version", Frame(-5, Bytes(2, 'x')), -5, ""},
      {"a version of 0", Frame(0, Bytes(2, 'x')), 0, "its version is 0"},
      {"the magic in other case", lower_case_magic, 0, "its magic is wrong"},
      {"a byte appended", appended, 0, "its trailer does not match its size"},
      {"a trailer one long", trailer_one_long, 0, "its trailer does not match its size"},
      {"32 bytes that begin with the magic", Bytes(good.begin(), good.begin() + 32), 0,
       "it is shorter than a pack's frame"},
      {"nothing", {}, 0, "it is shorter than a pack's frame"},
  };
  for (const Case& c : cases) {
    MemorySource source(c.bytes);
    auto [version, error] = ProbeFrame(source, source.size(), "site.pack");
    if (c.version != 0) {
      EXPECT_FALSE(error) << c.what << ": " << error.message();
      EXPECT_EQ(version, c.version) << c.what;
    } else {
      EXPECT_EQ(error.message(), std::string("site.pack is not a pack: ") + c.reason) << c.what;
      EXPECT_EQ(error.code(), core::ErrorCode::not_a_pack) << c.what;
    }
    EXPECT_LE(source.reads, 3) << c.what << ": the frame's three fields, no more";
    EXPECT_EQ(Version(&source, source.size()), c.version) << c.what << ": Version agrees";
  }
}

TEST(ProbeFrame, PassesAReadErrorOnAsItCame) {
  FailingSource failing;
  const core::Error error = ProbeFrame(failing, 100, "site.pack").error;
  EXPECT_EQ(error.message(), "read site.pack: Input/output error");
  EXPECT_EQ(error.code(), core::ErrorCode::io);

  // A size that claims more than the source holds: the trailer's read ends
  // early.
  const Bytes good = Frame(77, Bytes(4, 'b'));
  MemorySource source(good);
  EXPECT_TRUE(ProbeFrame(source, source.size() + 8, "site.pack").error.is_eof());
}

}  // namespace
}  // namespace vorna::res::pack
