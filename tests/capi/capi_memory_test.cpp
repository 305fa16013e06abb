// Memory running out inside the C interface. The library allocates through
// the program's operator new, which this program replaces so that the
// allocations of other threads fail.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "res/pack/pack_test_util.h"
#include "support/failing_allocations.h"

namespace {

using vorna::res::pack_test::Bytes;

TEST(CApiMemory, AFailedAllocationGivesOutOfMemoryAndLeavesThePackUsable) {
  const Bytes bytes = vorna::res::pack_test::Frame(
      vorna::res::pack_test::kVersion, vorna::res::pack_test::WriterBody({{"\\index.html", "<p>hello</p>"}}));
  vorna_pack* pack = nullptr;
  ASSERT_EQ(vorna_pack_open_memory(bytes.data(), bytes.size(), 0, &pack), VORNA_PACK_OK);
  std::size_t index = 0;
  char buffer[64];
  vorna_pack* other = nullptr;
  struct Case {
    const char* what;
    std::function<vorna_pack_status()> call;
  };
  const Case cases[] = {
      {"opening", [&] { return vorna_pack_open_memory(bytes.data(), bytes.size(), 0, &other); }},
      // The first lookup scans the names without allocating; the second
      // builds the index.
      {"the lookup that builds the index",
       [&] {
         vorna_pack_find(pack, "index.html", &index);
         return vorna_pack_find(pack, "index.html", &index);
       }},
      {"reading", [&] { return vorna_pack_read(pack, 0, buffer, sizeof buffer); }},
  };
  for (const Case& c : cases) {
    vorna_pack_status status = VORNA_PACK_OK;
    std::string error;
    {
      const vorna::test::FailingAllocations failing;
      std::thread([&] {
        status = c.call();
        error = vorna_pack_last_error();  // short enough to need no allocation
      }).join();
    }
    EXPECT_EQ(status, VORNA_PACK_OUT_OF_MEMORY) << c.what;
    EXPECT_EQ(error, "unpack failed") << c.what;
    EXPECT_EQ(c.call(), VORNA_PACK_OK) << c.what << " once memory is there: " << vorna_pack_last_error();
    vorna_pack_close(other);
    other = nullptr;
  }
  vorna_pack_close(pack);
}

}  // namespace
