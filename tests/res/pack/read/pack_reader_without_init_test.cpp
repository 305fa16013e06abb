// This program runs GoogleTest's own main: no start-up step of the
// libraries runs before these tests, as in an application that never calls
// res::pack::Init().

#include <gtest/gtest.h>

#include <vector>

#include "res/pack/format/frame.h"
#include "vorna-pack/pack_reader.h"
#include "res/pack/pack_test_util.h"
#include "res/pack/unpack_helper.h"
#include "support/memory_streams.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;
using pack_test::WriterBody;

// The frame's offsets hold from the start, whatever runs first.
static_assert(magic_length == 17);

const std::vector<pack_test::PackedFile> kTwo = {{"\\index.html", "<p>hello</p>"},
                                                 {"\\css\\site.css", "p { margin: 0 }"}};

TEST(WithoutInit, AReaderOpensFindsAndReads) {
  const Bytes pack = Frame(kVersion, WriterBody(kTwo));
  auto [reader, error] = PackReader::OpenMemory(pack);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(reader.version(), kVersion);
  auto [index, find_error] = reader.Find("css/site.css");
  ASSERT_FALSE(find_error) << find_error.message();
  auto [data, read_error] = reader.Read(index);
  ASSERT_FALSE(read_error) << read_error.message();
  EXPECT_EQ(std::string(data.begin(), data.end()), kTwo[1].content);
}

TEST(WithoutInit, UnpackAndTheProbeSeeAPack) {
  const Bytes pack = Frame(kVersion, WriterBody(kTwo));
  test::MemorySource source(pack);
  EXPECT_EQ(Version(&source, source.size()), kVersion);
  int entries = 0;
  auto [version, error] = pack_test::Unpack(source, source.size(), 0,
                                            [&](const std::string&, const core::ZonedTime&,
                                                std::vector<std::uint8_t>) { ++entries; });
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(version, kVersion);
  EXPECT_EQ(entries, 2);
}

TEST(WithoutInit, InitChangesNothing) {
  Init();
  EXPECT_EQ(magic_length, 17);
  const Bytes pack = Frame(kVersion, WriterBody(kTwo));
  EXPECT_EQ(PackReader::OpenMemory(pack).value.count(), 2u);
}

}  // namespace
}  // namespace vorna::res::pack