#include "core/fs/write_behind.h"

#include <gtest/gtest.h>

#include <string>

#include "core/platform/os.h"
#include "support/scratch.h"

namespace vorna::core {
namespace {

using test::ScratchDir;

// Writeback started along the way leaves the content as written, across
// several strides and a tail that starts none.
TEST(WriteBehind, WritesTheContentAsGiven) {
  ScratchDir scratch;
  using namespace os::open_flag;
  auto [file, error] = os::File::Open(scratch.path("out.bin"), write_only | create | truncate, 0644);
  ASSERT_FALSE(error) << error.message();
  std::string expected;
  {
    WriteBehind writer(file);
    std::string chunk(1000 * 1000 + 7, '\0');
    for (int i = 0; expected.size() < 2 * WriteBehind::kStride + 12345; ++i) {
      for (std::size_t j = 0; j < chunk.size(); ++j) chunk[j] = static_cast<char>((i * 31 + j / 512) % 256);
      const IoResult put = writer.Write({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
      ASSERT_FALSE(put.error) << put.error.message();
      ASSERT_EQ(put.count, chunk.size());
      expected += chunk;
    }
  }
  ASSERT_FALSE(file.Close());
  EXPECT_TRUE(scratch.ReadFile("out.bin") == expected);
}

}  // namespace
}  // namespace vorna::core