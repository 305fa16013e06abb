// vorna_pack_verify: every entry read and checked, the first failure told
// with its index.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "capi/capi_test_util.h"
#include "res/pack/pack_test_util.h"
#include "res/zip/zip_test_util.h"

namespace vorna::capi {
namespace {

using res::pack_test::Bytes;
using res::pack_test::Frame;
using res::pack_test::kVersion;
using res::pack_test::PackedFile;
using res::pack_test::WriterBody;
using test::After;
using test::OpenMemoryOrFail;
using test::Outcome;
using test::Pack;

std::vector<PackedFile> Files() {
  std::vector<PackedFile> files = {{"\\index.html", "<p>hello</p>"}, {"\\empty.txt", ""}};
  const Bytes large = res::zip_test::SampleData(200000, 5);  // more than one piece of the check
  files.push_back({"\\data\\large.bin", std::string(large.begin(), large.end())});
  files.push_back({"\\css\\site.css", "p { margin: 0 }"});
  files.push_back({"\\js\\app.js", "console.log(1);"});
  return files;
}

TEST(CApiVerify, PassesASoundPackAndLeavesTheIndexAlone) {
  for (const std::vector<PackedFile>& files : {Files(), std::vector<PackedFile>{}}) {
    const Bytes bytes = Frame(kVersion, WriterBody(files));
    const Pack pack = OpenMemoryOrFail(bytes);
    std::size_t bad_index = 99;
    EXPECT_EQ(vorna_pack_verify(pack.get(), &bad_index), VORNA_PACK_OK) << vorna_pack_last_error();
    EXPECT_EQ(bad_index, 99u);
    EXPECT_EQ(vorna_pack_verify(pack.get(), nullptr), VORNA_PACK_OK);
  }
}

TEST(CApiVerify, GivesTheFirstDamagedEntryWhereverItIs) {
  const std::vector<PackedFile> files = Files();
  // (what, the entries damaged, the one reported, its text): each damage
  // changes the entry's CRC-32 or its method in the central directory.
  struct Case {
    const char* what;
    std::vector<int> crc_damaged;
    int method_damaged;  // -1: none
    std::size_t first;
    const char* error;
  };
  const Case cases[] = {
      {"the first entry", {0}, -1, 0, "zip: checksum error"},
      {"a middle entry, the large one", {2}, -1, 2, "zip: checksum error"},
      {"the last entry", {4}, -1, 4, "zip: checksum error"},
      {"two entries: the first of them counts", {3, 4}, 2, 2, "zip: unsupported compression algorithm"},
  };
  for (const Case& c : cases) {
    Bytes body = WriterBody(files);
    for (const int n : c.crc_damaged) body[res::zip_test::CentralHeaderOffset(body, n) + 16] ^= 0x5A;
    if (c.method_damaged >= 0) body[res::zip_test::CentralHeaderOffset(body, c.method_damaged) + 10] = 12;
    const Bytes bytes = Frame(kVersion, body);
    const Pack pack = OpenMemoryOrFail(bytes);
    std::size_t bad_index = 99;
    EXPECT_EQ(After(vorna_pack_verify(pack.get(), &bad_index)), (Outcome{VORNA_PACK_DAMAGED, c.error})) << c.what;
    EXPECT_EQ(bad_index, c.first) << c.what;
    EXPECT_EQ(vorna_pack_verify(pack.get(), nullptr), VORNA_PACK_DAMAGED) << c.what << ", with no index asked for";
  }
}

TEST(CApiVerify, RefusesNoPack) {
  std::size_t bad_index = 99;
  EXPECT_EQ(After(vorna_pack_verify(nullptr, &bad_index)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_verify: pack is NULL"}));
  EXPECT_EQ(bad_index, 99u);
}

}  // namespace
}  // namespace vorna::capi
