// One thread names its files in batches (NamingBatch): what it leaves, what
// it reports and how it fails are those of naming each file as it is
// written, and of the threads that work ahead.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/platform/os.h"
#include "res/pack/pack_test_util.h"
#include "support/memory_streams.h"
#include "support/scratch.h"
#include "vorna-pack/extract.h"

namespace vorna::res::pack {
namespace {

namespace fs = std::filesystem;
using pack_test::Frame;
using pack_test::kVersion;
using pack_test::WriterBody;
using test::MemorySource;
using test::ScratchDir;

struct Outcome {
  std::string error;
  std::vector<std::string> written;
};

Outcome Unpack(const std::vector<pack_test::PackedFile>& files, const std::string& destination,
               unsigned threads) {
  MemorySource source(Frame(kVersion, WriterBody(files)));
  Outcome outcome;
  ExtractOptions options;
  options.threads = threads;
  options.on_written = [&](std::string_view path) { outcome.written.emplace_back(path); };
  outcome.error = Extract(source, source.size(), destination, options).error.message();
  return outcome;
}

// A file that cannot take its name ends the run before a later entry makes
// the directory it needs, though that entry comes while the file waits.
TEST(NamingBatch, AFileThatCannotTakeItsNameStopsTheRunBeforeALaterDirectoryIsMade) {
  for (const unsigned threads : {1u, 4u}) {
    ScratchDir dir;
    fs::create_directories(dir.native("out/a.txt/inside"));
    const std::string out = dir.path("out");
    const Outcome outcome =
        Unpack({{"\\x.txt", "x"}, {"\\a.txt", "a"}, {"\\new\\b.txt", "b"}}, out, threads);
    EXPECT_TRUE(outcome.error.starts_with("open " + out + "\\a.txt: ")) << outcome.error;
    EXPECT_EQ(outcome.written, std::vector<std::string>{core::os::SystemPath(out + "\\x.txt")});
    EXPECT_FALSE(fs::exists(dir.native("out/new"))) << threads;
    EXPECT_EQ(dir.ReadFile("out/x.txt"), "x");
  }
}

// A file waiting for its name where a link stands takes the link's place
// before a later entry reaches through that name: the later entry then
// meets the file, not the link, and nothing reaches where the link led.
TEST(NamingBatch, ALaterEntryMeetsTheFileAnEarlierEntryNamedNotTheLinkItReplaced) {
  for (const unsigned threads : {1u, 4u}) {
    ScratchDir dir;
    fs::create_directories(dir.native("outside"));
    fs::create_directories(dir.native("out"));
    std::error_code link_error;
    fs::create_directory_symlink(dir.native("outside"), dir.native("out/x"), link_error);
    if (link_error) GTEST_SKIP() << "cannot create symbolic links here";
    const std::string out = dir.path("out");
    const Outcome outcome =
        Unpack({{"\\f.txt", "f"}, {"\\x", "x"}, {"\\x\\y.txt", "y"}}, out, threads);
    EXPECT_TRUE(outcome.error.starts_with("mkdir " + out + "\\x: ")) << outcome.error;
    EXPECT_EQ(outcome.written, (std::vector<std::string>{core::os::SystemPath(out + "\\f.txt"),
                                                         core::os::SystemPath(out + "\\x")}));
    EXPECT_TRUE(fs::is_empty(dir.native("outside"))) << threads;
    EXPECT_EQ(dir.ReadFile("out/x"), "x") << threads;
  }
}

}  // namespace
}  // namespace vorna::res::pack
