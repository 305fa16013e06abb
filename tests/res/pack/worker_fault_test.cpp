// A failed allocation on a worker thread, where entries are compressed,
// earlier entries are checked for reuse and entries are decoded ahead: the
// exception reaches the thread that reports, in the place of the work that
// failed, and never ends the process. The threads that flush written files
// allocate nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "core/fs/commit_queue.h"
#include "core/fs/replacement.h"
#include "core/io/iohelper.h"
#include "res/pack/reuse/previous_pack.h"
#include "res/pack/unpack_helper.h"
#include "res/pack/write/packer.h"
#include "res/zip/zip_test_util.h"
#include "support/failing_allocations.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

namespace fs = std::filesystem;
using test::FailingAllocations;
using test::NamesIn;
using test::ScratchDir;
using zip_test::Bytes;

constexpr unsigned kThreads = 4;

std::string_view Text(const Bytes& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Files that each make several pieces for the workers.
void WriteTree(const ScratchDir& dir) {
  for (unsigned i = 0; i < 6; ++i) {
    dir.WriteFile("res/f" + std::to_string(i) + ".txt", Text(zip_test::SampleData(300000, i)));
  }
}

Bytes PackOf(const std::string& root) {
  zip_test::MemorySink out;
  EXPECT_FALSE(Pack(root, out, {}, kThreads));
  return out.bytes;
}

// Over an earlier pack of the same tree, the workers check its entries for
// reuse, and each sets up a decoder of its own on its first check. (The
// streams that compress are kept by the process once made, so an earlier
// pack in this program may have made them all; the tool's own tests make a
// compressing worker fail in a fresh process.)
TEST(WorkerFaults, APackWhoseWorkersCannotAllocateThrowsToItsCaller) {
  ScratchDir dir;
  WriteTree(dir);
  dir.WriteFile("earlier.pak", Text(PackOf(dir.path("res"))));
  PreviousPack previous = PreviousPack::Open(dir.path("earlier.pak"));
  zip_test::MemorySink out;
  FailingAllocations failing;
  EXPECT_THROW(static_cast<void>(Pack(dir.path("res"), out, {}, kThreads, &previous)),
               std::bad_alloc);
  EXPECT_GT(failing.failed(), 0);
}

TEST(WorkerFaults, AnUnpackWhoseDecodersCannotAllocateEndsWithUnpackFailed) {
  ScratchDir dir;
  WriteTree(dir);
  test::MemorySource pack(PackOf(dir.path("res")));
  int delivered = 0;
  FailingAllocations failing;
  const auto [version, error] = pack_test::UnpackStreams(
      pack, pack.size(), 0,
      [&](const zip::ZipEntry&, core::IReader& content) -> core::Error {
        ++delivered;
        return core::iohelper::ReadToEnd(content).error;
      },
      kThreads);
  EXPECT_EQ(error.message(), "unpack failed");
  EXPECT_EQ(version, 0);
  EXPECT_EQ(delivered, 0) << "the first entry's decoder failed";
  EXPECT_GT(failing.failed(), 0);
}

core::Replacement Begin(const std::string& path, std::string_view content) {
  auto [replacement, error] = core::Replacement::Begin(path);
  EXPECT_FALSE(error) << error.message();
  replacement.file().Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  return std::move(replacement);
}

// A file takes its name on the thread that submits it; a flushing thread
// only flushes and closes it, which allocates nothing. So flushing threads
// that cannot allocate still commit every file, and nothing is thrown.
TEST(WorkerFaults, FlushingThreadsThatCannotAllocateStillCommitEveryFile) {
  ScratchDir dir;
  dir.WriteFile("a.txt", "earlier");
  core::CommitQueue commits(2, 4);
  core::Replacement replacement = Begin(dir.path("a.txt"), "new");
  core::Replacement later = Begin(dir.path("later.txt"), "later");
  {
    FailingAllocations failing;
    EXPECT_FALSE(commits.Submit(std::move(replacement)));
    EXPECT_FALSE(commits.Submit(std::move(later)));
    EXPECT_FALSE(commits.Finish());
    EXPECT_EQ(failing.failed(), 0);
  }
  EXPECT_EQ(dir.ReadFile("a.txt"), "new");
  EXPECT_EQ(NamesIn(dir.native()), (std::vector<std::string>{"a.txt", "later.txt"}));
}

}  // namespace
}  // namespace vorna::res::pack