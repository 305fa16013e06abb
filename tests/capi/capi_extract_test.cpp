// vorna_pack_extract: an open pack unpacked to disk with the tool's
// guarantees, its callbacks on the calling thread in pack order.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi_test_util.h"
#include "res/pack/pack_test_util.h"
#include "res/zip/zip_test_util.h"
#include "support/host.h"
#include "support/scratch.h"

namespace vorna::capi {
namespace {

namespace fs = std::filesystem;
using res::pack_test::Bytes;
using res::pack_test::Frame;
using res::pack_test::kVersion;
using res::pack_test::PackedFile;
using res::pack_test::WriterBody;
using test::After;
using test::OpenMemoryOrFail;
using test::Outcome;
using test::Pack;
using test::ScratchDir;

// What the callbacks reported, in the order they came, and whether each
// came on the thread that called vorna_pack_extract.
struct Report {
  std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> lines;
  bool on_another_thread = false;

  static void VORNA_PACK_CALL Written(void* context, const char* path) {
    auto& report = *static_cast<Report*>(context);
    report.Note(std::string("written ") + path);
  }
  static void VORNA_PACK_CALL Skipped(void* context, const char* name, vorna_pack_skip_reason reason,
                                      const char* reason_text) {
    auto& report = *static_cast<Report*>(context);
    report.Note("skipped " + std::string(name) + " (" + std::to_string(reason) + "): " + reason_text);
  }

  void Note(std::string line) {
    on_another_thread |= std::this_thread::get_id() != caller;
    lines.push_back(std::move(line));
  }

  vorna_pack_extract_options Options(unsigned threads) {
    return {sizeof(vorna_pack_extract_options), threads, Written, Skipped, this};
  }
};

// "written " and a path as on_written gives it: as the system names it,
// with "/" for every "\" on POSIX.
std::string WrittenLine(std::string path) {
  if (!test::kWindows) std::replace(path.begin(), path.end(), '\\', '/');
  return "written " + path;
}

const std::vector<PackedFile> kEntries = {
    {"\\a.txt", "a"},  {"\\..\\x.txt", "evil"}, {"\\sub\\", ""},   {"\\data\\", "data"},
    {"", "empty"},     {"img/b.png", "b"},      {"\\c\\d.txt", "d"},
};

TEST(CApiExtract, WritesTheTreeAndReportsEachEntryInPackOrderOnTheCallingThread) {
  const Bytes bytes = Frame(kVersion, WriterBody(kEntries));
  const Pack pack = OpenMemoryOrFail(bytes);
  ScratchDir dir;
  for (const unsigned threads : {0u, 1u, 3u}) {
    const std::string out = dir.path("out" + std::to_string(threads));
    Report report;
    const vorna_pack_extract_options options = report.Options(threads);
    ASSERT_EQ(vorna_pack_extract(pack.get(), out.c_str(), &options), VORNA_PACK_OK) << vorna_pack_last_error();
    EXPECT_EQ(report.lines, (std::vector<std::string>{
                                WrittenLine(out + "\\a.txt"),
                                "skipped \\..\\x.txt (1): the name leads outside the destination",
                                WrittenLine(out + "\\sub\\"),
                                "skipped \\data\\ (5): the directory entry holds data",
                                "skipped  (3): the name is empty",
                                WrittenLine(out + "\\img/b.png"),
                                WrittenLine(out + "\\c\\d.txt"),
                            }))
        << threads << " threads";
    EXPECT_FALSE(report.on_another_thread) << threads << " threads";
    EXPECT_EQ(dir.Files("out" + std::to_string(threads)),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"c/d.txt", "d"}, {"img/b.png", "b"}}))
        << threads << " threads";
    EXPECT_TRUE(fs::is_directory(dir.native("out" + std::to_string(threads) + "/sub")));
  }
  EXPECT_FALSE(fs::exists(dir.native("x.txt")));
}

TEST(CApiExtract, WithoutOptionsWritesTheSameTreeAndCallsNothing) {
  const Bytes bytes = Frame(kVersion, WriterBody(kEntries));
  const Pack pack = OpenMemoryOrFail(bytes);
  ScratchDir dir;
  ASSERT_EQ(vorna_pack_extract(pack.get(), dir.path("out").c_str(), nullptr), VORNA_PACK_OK)
      << vorna_pack_last_error();
  EXPECT_EQ(dir.Files("out"),
            (std::map<std::string, std::string>{{"a.txt", "a"}, {"c/d.txt", "d"}, {"img/b.png", "b"}}));
  // Callbacks left NULL are not called.
  vorna_pack_extract_options none = {sizeof none, 2, nullptr, nullptr, nullptr};
  ASSERT_EQ(vorna_pack_extract(pack.get(), dir.path("none").c_str(), &none), VORNA_PACK_OK)
      << vorna_pack_last_error();
  EXPECT_EQ(dir.Files("none"), dir.Files("out"));
}

TEST(CApiExtract, WritesNothingThroughALinkInTheDestination) {
  ScratchDir dir;
  std::error_code error;
  fs::create_directories(dir.native("out"));
  fs::create_directories(dir.native("outside"));
  fs::create_directory_symlink(dir.native("outside"), dir.native("out/c"), error);
  if (error) GTEST_SKIP() << "cannot create symbolic links here";
  const Bytes bytes = Frame(kVersion, WriterBody(kEntries));
  const Pack pack = OpenMemoryOrFail(bytes);
  Report report;
  const vorna_pack_extract_options options = report.Options(1);
  ASSERT_EQ(vorna_pack_extract(pack.get(), dir.path("out").c_str(), &options), VORNA_PACK_OK)
      << vorna_pack_last_error();
  EXPECT_EQ(report.lines.back(), "skipped \\c\\d.txt (2): the path passes through a link");
  EXPECT_TRUE(fs::is_empty(dir.native("outside")));
  EXPECT_EQ(dir.ReadFile("out/a.txt"), "a");
}

TEST(CApiExtract, ADamagedEntryEndsTheRunAndLeavesTheFilesNamedBeforeIt) {
  Bytes body = WriterBody({{"\\a.txt", "a"}, {"\\b.txt", "b"}, {"\\c.txt", "c"}, {"\\d.txt", "d"}});
  body[res::zip_test::CentralHeaderOffset(body, 2) + 16] ^= 0x5A;  // the third's CRC-32
  const Bytes bytes = Frame(kVersion, body);
  const Pack pack = OpenMemoryOrFail(bytes);
  ScratchDir dir;
  for (const unsigned threads : {1u, 3u}) {
    const std::string out = "out" + std::to_string(threads);
    Report report;
    const vorna_pack_extract_options options = report.Options(threads);
    EXPECT_EQ(After(vorna_pack_extract(pack.get(), dir.path(out).c_str(), &options)),
              (Outcome{VORNA_PACK_DAMAGED, "zip: checksum error"}))
        << threads << " threads";
    EXPECT_EQ(report.lines, (std::vector<std::string>{WrittenLine(dir.path(out) + "\\a.txt"),
                                                      WrittenLine(dir.path(out) + "\\b.txt")}))
        << threads << " threads";
    EXPECT_EQ(test::NamesIn(dir.native(out)), (std::vector<std::string>{"a.txt", "b.txt"}))
        << threads << " threads: nothing half written, nothing named after the damage";
  }
}

TEST(CApiExtract, RefusesTheCallersMistakesBeforeWritingAnything) {
  const Bytes bytes = Frame(kVersion, WriterBody(kEntries));
  const Pack pack = OpenMemoryOrFail(bytes);
  ScratchDir dir;
  const std::string out = dir.path("out");
  const std::size_t size = sizeof(vorna_pack_extract_options);
  const std::string sizes = ", where this library takes " + std::to_string(size) + " to " + std::to_string(size) +
                            " bytes";
  vorna_pack_extract_options options = {size, 0, nullptr, nullptr, nullptr};
  struct Case {
    const char* what;
    const vorna_pack* pack;
    const char* destination;
    std::size_t options_size;
    std::string error;
  };
  const Case cases[] = {
      {"no pack", nullptr, out.c_str(), size, "vorna_pack_extract: pack is NULL"},
      {"no destination", pack.get(), nullptr, size, "vorna_pack_extract: destination_utf8 is NULL"},
      {"an empty destination", pack.get(), "", size,
       "unpack: no destination directory given; nothing was written"},
      {"options of size 0", pack.get(), out.c_str(), 0, "vorna_pack_extract: options->size is 0" + sizes},
      {"options one byte short", pack.get(), out.c_str(), size - 1,
       "vorna_pack_extract: options->size is " + std::to_string(size - 1) + sizes},
      {"options larger than this library knows", pack.get(), out.c_str(), size + 8,
       "vorna_pack_extract: options->size is " + std::to_string(size + 8) + sizes},
  };
  for (const Case& c : cases) {
    options.size = c.options_size;
    EXPECT_EQ(After(vorna_pack_extract(c.pack, c.destination, &options)),
              (Outcome{VORNA_PACK_INVALID_ARGUMENT, c.error}))
        << c.what;
    EXPECT_FALSE(fs::exists(dir.native("out"))) << c.what;
  }
}

}  // namespace
}  // namespace vorna::capi
