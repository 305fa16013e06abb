// A failed allocation on a worker thread, where entries are compressed,
// earlier entries are checked for reuse and entries are decoded ahead: the
// exception reaches the thread that reports, in the place of the work that
// failed, and never ends the process.

#include <gtest/gtest.h>

#include <new>
#include <string>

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

using test::FailingAllocations;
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

}  // namespace
}  // namespace vorna::res::pack