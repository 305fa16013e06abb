// vorna_pack_open_reader: a pack that the application reads itself.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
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
using test::Outcome;
using test::Pack;

// The application's side: a pack in memory, read at offsets, which records
// every request and fails each one from `fail_from` on.
struct MemoryPack {
  Bytes bytes;
  std::atomic<int> reads{0};
  std::atomic<int> fail_from{std::numeric_limits<int>::max()};
  std::atomic<bool> asked_badly{false};  // for no bytes, or for bytes past the end

  static int VORNA_PACK_CALL ReadAt(void* context, std::uint64_t offset, void* buffer, std::size_t length) {
    auto& pack = *static_cast<MemoryPack*>(context);
    if (pack.reads++ >= pack.fail_from) return 1;
    if (length == 0 || offset > pack.bytes.size() || length > pack.bytes.size() - offset) {
      pack.asked_badly = true;
      return 1;
    }
    std::memcpy(buffer, pack.bytes.data() + offset, length);
    return 0;
  }
};

std::vector<PackedFile> Files() {
  std::vector<PackedFile> files = {{"\\index.html", "<p>hello</p>"}, {"\\empty.txt", ""}};
  for (unsigned i = 0; i < 6; ++i) {
    const Bytes data = res::zip_test::SampleData(1000 + i * 40000, i);
    files.push_back({"\\data\\" + std::to_string(i) + ".bin", std::string(data.begin(), data.end())});
  }
  return files;
}

Pack OpenReaderOrFail(MemoryPack& source, std::int64_t held_version = 0) {
  vorna_pack* pack = nullptr;
  EXPECT_EQ(vorna_pack_open_reader(MemoryPack::ReadAt, &source, source.bytes.size(), held_version, &pack),
            VORNA_PACK_OK)
      << vorna_pack_last_error();
  return Pack(pack);
}

TEST(CApiOpenReader, ReadsAsAPackInMemoryDoesFromSeveralThreadsAtOnce) {
  const std::vector<PackedFile> files = Files();
  MemoryPack source{Frame(kVersion, WriterBody(files))};
  const Pack pack = OpenReaderOrFail(source, kVersion - 1);
  EXPECT_EQ(vorna_pack_version(pack.get()), kVersion);
  ASSERT_EQ(vorna_pack_count(pack.get()), files.size());

  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t n = 0; n < files.size(); ++n) {
        const std::size_t i = (n + t * 3) % files.size();
        std::string content(files[i].content.size(), '\0');
        std::size_t index = 0;
        if (vorna_pack_find(pack.get(), files[i].name.c_str(), &index) != VORNA_PACK_OK || index != i ||
            vorna_pack_read(pack.get(), i, content.data(), content.size()) != VORNA_PACK_OK ||
            content != files[i].content) {
          const std::lock_guard lock(mutex);
          failures.push_back(files[i].name + ": " + vorna_pack_last_error());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
  EXPECT_EQ(vorna_pack_verify(pack.get(), nullptr), VORNA_PACK_OK) << vorna_pack_last_error();
  EXPECT_FALSE(source.asked_badly) << "asked for no bytes, or for bytes past the end";
}

TEST(CApiOpenReader, AReaderThatFailsGivesAnIoErrorAndNoPack) {
  MemoryPack source{Frame(kVersion, WriterBody(Files()))};
  // The first read, at the frame's start; a later one, in the directory.
  for (const int fail_from : {0, 3}) {
    source.reads = 0;
    source.fail_from = fail_from;
    vorna_pack* pack = reinterpret_cast<vorna_pack*>(&source);  // anything but NULL
    const Outcome opened = After(
        vorna_pack_open_reader(MemoryPack::ReadAt, &source, source.bytes.size(), 0, &pack));
    EXPECT_EQ(opened.status, VORNA_PACK_IO_ERROR) << fail_from;
    EXPECT_EQ(opened.error.rfind("read ", 0), 0u) << opened.error;
    EXPECT_NE(opened.error.find(": the application's reader failed"), std::string::npos) << opened.error;
    EXPECT_EQ(pack, nullptr);
  }
  EXPECT_FALSE(source.asked_badly);
}

TEST(CApiOpenReader, AReaderThatFailsLaterFailsTheReadThatNeededItAlone) {
  MemoryPack source{Frame(kVersion, WriterBody(Files()))};
  const Pack pack = OpenReaderOrFail(source);
  const int opened_after = source.reads;
  source.fail_from = opened_after;
  std::string content(1000, '\0');
  EXPECT_EQ(vorna_pack_read(pack.get(), 2, content.data(), content.size()), VORNA_PACK_IO_ERROR);
  EXPECT_NE(std::string(vorna_pack_last_error()).find(": the application's reader failed"), std::string::npos)
      << vorna_pack_last_error();
  std::size_t bad_index = 99;
  EXPECT_EQ(vorna_pack_verify(pack.get(), &bad_index), VORNA_PACK_IO_ERROR);
  EXPECT_EQ(bad_index, 0u);
  // Once the reader serves again, so does the pack.
  source.fail_from = std::numeric_limits<int>::max();
  EXPECT_EQ(vorna_pack_verify(pack.get(), nullptr), VORNA_PACK_OK) << vorna_pack_last_error();
}

TEST(CApiOpenReader, RefusesAsTheOtherOpeningsDo) {
  for (const res::pack_test::Refusal& c : res::pack_test::Refusals(WriterBody(Files()))) {
    MemoryPack source{c.pack};
    vorna_pack* pack = nullptr;
    const vorna_pack_status expected =
        c.code == core::ErrorCode::not_newer ? VORNA_PACK_NO_NEW_CONTENTS : VORNA_PACK_NOT_A_PACK;
    EXPECT_EQ(After(vorna_pack_open_reader(MemoryPack::ReadAt, &source, source.bytes.size(), c.held_version, &pack)),
              (Outcome{expected, c.Message("the data")}))
        << c.what;
    EXPECT_EQ(pack, nullptr) << c.what;
    EXPECT_FALSE(source.asked_badly) << c.what;
  }
}

TEST(CApiOpenReader, RefusesTheCallersMistakes) {
  MemoryPack source{Frame(kVersion, WriterBody(Files()))};
  vorna_pack* pack = nullptr;
  EXPECT_EQ(After(vorna_pack_open_reader(nullptr, &source, 100, 0, &pack)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_open_reader: read_at is NULL"}));
  EXPECT_EQ(After(vorna_pack_open_reader(MemoryPack::ReadAt, &source, 100, 0, nullptr)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT, "vorna_pack_open_reader: pack is NULL"}));
  EXPECT_EQ(After(vorna_pack_open_reader(MemoryPack::ReadAt, &source, UINT64_MAX, 0, &pack)),
            (Outcome{VORNA_PACK_INVALID_ARGUMENT,
                     "vorna_pack_open_reader: the size 18446744073709551615 is above INT64_MAX"}));
  EXPECT_EQ(pack, nullptr);
  EXPECT_EQ(source.reads, 0);
}

}  // namespace
}  // namespace vorna::capi
