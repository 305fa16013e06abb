// The order in which written files reach stable storage, seen through the
// calls that write, flush and name them (call_log.h): each file's data is
// flushed before the file gets its name, so that no name on stable storage
// ever leads to data that is not; every name is flushed before the work
// reports success; and no more flushes are made than that order needs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fs/sfile.h"
#include "core/platform/os.h"
#include "res/pack/extract/call_log.h"
#include "vorna-pack/extract.h"
#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;
using pack_test::WriterBody;
using test::CallCounts;
using test::MemorySource;
using test::ScratchDir;

// Files in several directories, one of them replacing a file already
// there, and one pack path given twice, whose later entry wins.
std::vector<pack_test::PackedFile> Files() {
  std::vector<pack_test::PackedFile> files;
  for (int i = 0; i < 24; ++i) {
    const std::string directory = i % 3 == 0 ? "" : "\\d" + std::to_string(i % 3);
    files.push_back({directory + "\\f" + std::to_string(i) + ".txt",
                     std::string(100 + 50 * i, static_cast<char>('a' + i % 26))});
  }
  files.push_back({"\\d1\\f1.txt", "again"});
  return files;
}

TEST(DurableOrder, ExtractFlushesEachFilesDataBeforeItsNameAndEveryNameBeforeSuccess) {
  const std::vector<pack_test::PackedFile> files = Files();
  // One thread does all the work, or workers write the files ahead of the
  // thread that names them.
  for (const unsigned threads : {1u, 4u}) {
    ScratchDir dir;
    dir.WriteFile("out\\f0.txt", "earlier");
    MemorySource source(Frame(kVersion, WriterBody(files)));
    ExtractOptions options;
    options.threads = threads;
    test::StartCallLog();
    const auto [version, error] = Extract(source, source.size(), dir.path("out"), options);
    const CallCounts calls = test::StopCallLog();
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(dir.ReadFile("out\\d1\\f1.txt"), "again");
    EXPECT_GE(calls.named, static_cast<int>(files.size())) << threads;
    EXPECT_EQ(calls.named_unflushed, 0) << threads << " threads: a name came before its data";
    EXPECT_TRUE(calls.names_flushed_after) << threads << " threads: names left unflushed";
    // One flush of each file's data at most, and one more for the names.
    EXPECT_LE(calls.file_flushes + calls.file_system_flushes, static_cast<int>(files.size()) + 1)
        << threads;
    if (threads == 1 && core::os::CanSyncFileSystems()) {
      // One thread names its files in batches, each after one flush of the
      // file system: one when the destination is made, one for each of the
      // two directories, one for the rest, and one for the names.
      EXPECT_LE(calls.file_flushes + calls.file_system_flushes, 5);
    }
  }
}

TEST(DurableOrder, AReplacedFileHasItsDataAndThenItsNameFlushed) {
  ScratchDir dir;
  dir.WriteFile("a.txt", "earlier");
  test::StartCallLog();
  const core::Error error = core::sfile(dir.path("a.txt")).Replace([](core::os::File& file) {
    const std::string content = "new content";
    return file.Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()})
        .error;
  });
  const CallCounts calls = test::StopCallLog();
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(dir.ReadFile("a.txt"), "new content");
  EXPECT_GE(calls.named, 1);
  EXPECT_EQ(calls.named_unflushed, 0);
  EXPECT_TRUE(calls.names_flushed_after);
  EXPECT_EQ(calls.file_flushes + calls.file_system_flushes, 2);
}

}  // namespace
}  // namespace vorna::res::pack
