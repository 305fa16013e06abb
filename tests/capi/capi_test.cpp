// The C interface, called as a program calls it: through the shared library
// where the build makes one.

#include "vorna-pack/vorna_pack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capi/capi_test_util.h"
#include "res/pack/pack_test_util.h"
#include "res/zip/zip_test_util.h"
#include "support/scratch.h"

namespace {

using vorna::res::pack_test::Bytes;
using vorna::res::pack_test::Frame;
using vorna::res::pack_test::kVersion;
using vorna::res::pack_test::PackedFile;
using vorna::res::pack_test::WriterBody;
using vorna::test::After;
using vorna::test::OpenMemoryOrFail;
using vorna::test::Outcome;
using vorna::test::Pack;

// Tests refer to these files by position: 1 is the 15-byte style sheet, 2 the empty file, and 5
// the first index out of range. Reordering, adding or resizing entries changes what those tests
// expect.
const std::vector<PackedFile> kFive = {
    {"\\index.html", "<p>hello</p>"}, {"\\css\\site.css", "p { margin: 0 }"}, {"\\empty.txt", ""},
    {"\\js\\app.js", "console.log(1);"}, {"\\img\\logo.svg", "<svg/>"},
};

// Reads entry `index` into a buffer of exactly its size.
std::string ReadOrFail(vorna_pack* pack, std::size_t index) {
  // Zeroed so that a failed lookup leaves a size of 0 and the read below gets an empty buffer
  // instead of one of random length.
  vorna_pack_entry entry{};
  EXPECT_EQ(vorna_pack_entry_at(pack, index, &entry), VORNA_PACK_OK) << vorna_pack_last_error();
  std::string content(static_cast<std::size_t>(entry.size), '\0');
  EXPECT_EQ(vorna_pack_read(pack, index, content.data(), content.size()), VORNA_PACK_OK)
      << entry.name << ": " << vorna_pack_last_error();
  return content;
}

// ---- Opening ----

TEST(CApiOpen, GivesTheVersionAndTheEntriesOfAFileAndOfMemoryAlike) {
  const Bytes bytes = Frame(kVersion, WriterBody(kFive));
  vorna::test::ScratchDir scratch;
  scratch.WriteFile("site.pack", std::string(bytes.begin(), bytes.end()));

  vorna_pack* from_file = nullptr;
  ASSERT_EQ(vorna_pack_open(scratch.path("site.pack").c_str(), 0, &from_file), VORNA_PACK_OK)
      << vorna_pack_last_error();
  const Pack packs[] = {Pack(from_file), OpenMemoryOrFail(bytes)};
  for (const Pack& pack : packs) {
    EXPECT_EQ(vorna_pack_version(pack.get()), kVersion);
    ASSERT_EQ(vorna_pack_count(pack.get()), kFive.size());
    for (std::size_t i = 0; i < kFive.size(); ++i) {
      vorna_pack_entry entry{};
      ASSERT_EQ(vorna_pack_entry_at(pack.get(), i, &entry), VORNA_PACK_OK);
      EXPECT_STREQ(entry.name, kFive[i].name.c_str());
      EXPECT_EQ(entry.size, kFive[i].content.size());
      EXPECT_EQ(entry.modified, kVersion);
      EXPECT_EQ(ReadOrFail(pack.get(), i), kFive[i].content) << kFive[i].name;
    }
  }
}

TEST(CApiOpen, RefusesPacksThatAreNotNewerAndFilesThatAreNoPack) {
  for (const vorna::res::pack_test::Refusal& c : vorna::res::pack_test::Refusals(WriterBody(kFive))) {
    const vorna_pack_status expected =
        c.code == vorna::core::ErrorCode::not_newer ? VORNA_PACK_NO_NEW_CONTENTS : VORNA_PACK_NOT_A_PACK;
    char not_a_pack = 0;
    auto* pack = reinterpret_cast<vorna_pack*>(&not_a_pack);  // anything but NULL
    EXPECT_EQ(After(vorna_pack_open_memory(c.pack.data(), c.pack.size(), c.held_version, &pack)),
              (Outcome{expected, c.Message("the data")}))
        << c.what;
    EXPECT_EQ(pack, nullptr) << c.what;
  }
}

TEST(CApiOpen, ReportsADamagedDirectoryAndAFileThatCannotBeOpened) {
  Bytes cut_directory = WriterBody(kFive);
  cut_directory[vorna::res::zip_test::CentralHeaderOffset(cut_directory, 3)] ^= 0xFF;
  struct Case {
    const char* what;
    Bytes pack;
  };
  const Case cases[] = {
      {"an empty body", Frame(kVersion, {})},
      {"a body of text", Frame(kVersion, Bytes(100, 'x'))},
      {"a directory header without its signature", Frame(kVersion, cut_directory)},
  };
  for (const Case& c : cases) {
    vorna_pack* pack = nullptr;
    EXPECT_EQ(After(vorna_pack_open_memory(c.pack.data(), c.pack.size(), 0, &pack)),
              (Outcome{VORNA_PACK_DAMAGED, "zip: not a valid zip file"}))
        << c.what;
    EXPECT_EQ(pack, nullptr) << c.what;
  }

  vorna::test::ScratchDir scratch;
  const std::string missing = scratch.path("missing.pack");
  vorna_pack* pack = nullptr;
  EXPECT_EQ(vorna_pack_open(missing.c_str(), 0, &pack), VORNA_PACK_IO_ERROR);
  EXPECT_EQ(std::string(vorna_pack_last_error()).rfind("open " + missing + ": ", 0), 0u)
      << vorna_pack_last_error();
  EXPECT_EQ(pack, nullptr);
}

// ---- Finding ----

TEST(CApiFind, TakesEitherSeparatorAndALeadingOneForGranted) {
  // Holds one name twice, at 0 and 2, and a variant that differs only in case at 4, so that the
  // expected index shows which of them a lookup chose.
  const std::vector<PackedFile> files = {
      {"\\index.html", "first index"}, {"\\css\\site.css", "css"}, {"\\index.html", "second index"},
      {"\\docs\\über.txt", "umlaut"},  {"\\Index.html", "other case"},
  };
  const Bytes bytes = Frame(kVersion, WriterBody(files));
  const Pack pack = OpenMemoryOrFail(bytes);
  struct Case {
    const char* name;
    int index;  // -1: not found
  };
  // The last row must fail on each count: another case, a directory without a file, a name one
  // letter short, and no name at all.
  const Case cases[] = {
      {"\\css\\site.css", 1}, {"/css/site.css", 1}, {"css/site.css", 1}, {"css\\site.css", 1},
      {"\\index.html", 2},  // the later of two equal names, as on disk
      {"index.html", 2},      {"\\Index.html", 4},  {"docs/über.txt", 3},
      {"\\INDEX.HTML", -1},   {"\\css", -1},        {"css/site.cs", -1}, {"", -1},
  };
  for (const Case& c : cases) {
    // Lies outside the five entries, so an index that was left alone cannot be mistaken for a
    // result.
    std::size_t index = 99;
    if (c.index < 0) {
      // The text repeats the name as the caller wrote it, with its own separators and without an
      // added leading one.
      EXPECT_EQ(After(vorna_pack_find(pack.get(), c.name, &index)),
                (Outcome{VORNA_PACK_NOT_FOUND, std::string("not found: ") + c.name}));
      EXPECT_EQ(index, 99u) << c.name << ": left as it was";
    } else {
      EXPECT_EQ(vorna_pack_find(pack.get(), c.name, &index), VORNA_PACK_OK) << c.name;
      EXPECT_EQ(index, static_cast<std::size_t>(c.index)) << c.name;
    }
  }
}

// ---- Reading ----

TEST(CApiRead, FillsTheFrontOfABufferOfAtLeastTheEntrysSize) {
  const Bytes bytes = Frame(kVersion, WriterBody(kFive));
  const Pack pack = OpenMemoryOrFail(bytes);
  // The filler makes any byte written past the content visible.
  std::string buffer(100, '#');
  ASSERT_EQ(vorna_pack_read(pack.get(), 1, buffer.data(), buffer.size()), VORNA_PACK_OK);
  // 15 bytes of content and one filler: the read must stop at the entry's size and add no
  // terminating NUL.
  EXPECT_EQ(buffer.substr(0, 16), kFive[1].content + "#");
  // An empty entry reads into no buffer at all.
  EXPECT_EQ(vorna_pack_read(pack.get(), 2, nullptr, 0), VORNA_PACK_OK) << vorna_pack_last_error();
}

TEST(CApiRead, ADamagedEntryFailsAloneAndTheOthersStillRead) {
  // Each case breaks the third entry's central directory header.
  struct Case {
    const char* what;
    std::size_t field;
    std::uint8_t value;
    const char* error;
  };
  const Case cases[] = {
      {"an unknown method", 10, 12, "zip: unsupported compression algorithm"},
      {"a wrong CRC-32", 16, 0x5A, "zip: checksum error"},
      {"a size too large", 26, 0x0F, "unexpected EOF"},
  };
  for (const Case& c : cases) {
    Bytes body = WriterBody(kFive);
    body[vorna::res::zip_test::CentralHeaderOffset(body, 2) + c.field] ^= c.value;
    const Bytes bytes = Frame(kVersion, body);
    const Pack pack = OpenMemoryOrFail(bytes);
    std::string buffer(1 << 20, '\0');
    EXPECT_EQ(After(vorna_pack_read(pack.get(), 2, buffer.data(), buffer.size())),
              (Outcome{VORNA_PACK_DAMAGED, c.error}))
        << c.what;
    for (std::size_t i : {0, 1, 3, 4}) EXPECT_EQ(ReadOrFail(pack.get(), i), kFive[i].content) << c.what;
  }
}

// ---- The caller's mistakes ----

TEST(CApiArguments, RefusesNullPointersIndexesOutOfRangeAndBuffersTooSmall) {
  const Bytes bytes = Frame(kVersion, WriterBody(kFive));
  const Pack opened = OpenMemoryOrFail(bytes);
  vorna_pack* pack = opened.get();
  vorna_pack* out = nullptr;
  // This and the other output variables start as zero or null, and the checks after the loop rely
  // on that to show they were not touched.
  vorna_pack_entry entry{};
  const char* name = nullptr;
  std::size_t index = 0;
  std::size_t length = 0;
  char buffer[64];
  struct Case {
    std::function<vorna_pack_status()> call;
    std::string error;
  };
  // Arguments are checked before any work: "site.pack" need not exist, since the null output is
  // reported first. SIZE_MAX would slip past a range check that adds 1 to the index, and its text
  // is built at run time because its width depends on the platform. Entry 1 needs 15 bytes, so 3
  // is too small, and a null buffer of size 0 is reported as too small, not as NULL.
  const Case cases[] = {
      {[&] { return vorna_pack_open(nullptr, 0, &out); }, "vorna_pack_open: path_utf8 is NULL"},
      {[&] { return vorna_pack_open("site.pack", 0, nullptr); }, "vorna_pack_open: pack is NULL"},
      {[&] { return vorna_pack_open_memory(nullptr, 40, 0, &out); }, "vorna_pack_open_memory: data is NULL"},
      {[&] { return vorna_pack_open_memory(bytes.data(), bytes.size(), 0, nullptr); },
       "vorna_pack_open_memory: pack is NULL"},
      {[&] { return vorna_pack_entry_at(nullptr, 0, &entry); }, "vorna_pack_entry_at: pack is NULL"},
      {[&] { return vorna_pack_entry_at(pack, 0, nullptr); }, "vorna_pack_entry_at: entry is NULL"},
      {[&] { return vorna_pack_entry_at(pack, 5, &entry); }, "no entry 5: the pack has 5"},
      {[&] { return vorna_pack_entry_name(nullptr, 0, &name, &length); }, "vorna_pack_entry_name: pack is NULL"},
      {[&] { return vorna_pack_entry_name(pack, 0, nullptr, &length); }, "vorna_pack_entry_name: name is NULL"},
      {[&] { return vorna_pack_entry_name(pack, 0, &name, nullptr); }, "vorna_pack_entry_name: length is NULL"},
      {[&] { return vorna_pack_entry_name(pack, SIZE_MAX, &name, &length); },
       "no entry " + std::to_string(SIZE_MAX) + ": the pack has 5"},
      {[&] { return vorna_pack_find(nullptr, "index.html", &index); }, "vorna_pack_find: pack is NULL"},
      {[&] { return vorna_pack_find(pack, nullptr, &index); }, "vorna_pack_find: name is NULL"},
      {[&] { return vorna_pack_find(pack, "index.html", nullptr); }, "vorna_pack_find: index is NULL"},
      {[&] { return vorna_pack_read(nullptr, 0, buffer, sizeof buffer); }, "vorna_pack_read: pack is NULL"},
      {[&] { return vorna_pack_read(pack, 0, nullptr, sizeof buffer); }, "vorna_pack_read: buffer is NULL"},
      {[&] { return vorna_pack_read(pack, 5, buffer, sizeof buffer); }, "no entry 5: the pack has 5"},
      {[&] { return vorna_pack_read(pack, 1, buffer, 3); },
       "read \\css\\site.css: the buffer holds 3 bytes, the entry 15"},
      {[&] { return vorna_pack_read(pack, 1, nullptr, 0); },
       "read \\css\\site.css: the buffer holds 0 bytes, the entry 15"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(After(c.call()), (Outcome{VORNA_PACK_INVALID_ARGUMENT, c.error}));
  }
  // Nothing was written through the pointers that were given.
  EXPECT_EQ(entry.name, nullptr);
  EXPECT_EQ(name, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(index, 0u);

  // These two return no status, so a null pack reads as 0; closing NULL does nothing, as with
  // free.
  EXPECT_EQ(vorna_pack_version(nullptr), 0);
  EXPECT_EQ(vorna_pack_count(nullptr), 0u);
  vorna_pack_close(nullptr);
}

// ---- Names ----

TEST(CApiNames, ANameHoldingANulByteShowsUpToItAndWholeThroughEntryName) {
  // The explicit length keeps the part after the NUL: 6 + 1 + 4 = 11 bytes. Built from the literal
  // alone, the string would end at "\a.txt".
  const std::string stored("\\a.txt\0.exe", 11);
  const Bytes bytes = Frame(kVersion, WriterBody({{stored, "x"}}));
  const Pack pack = OpenMemoryOrFail(bytes);
  vorna_pack_entry entry{};
  ASSERT_EQ(vorna_pack_entry_at(pack.get(), 0, &entry), VORNA_PACK_OK);
  EXPECT_STREQ(entry.name, "\\a.txt");
  const char* name = nullptr;
  std::size_t length = 0;
  ASSERT_EQ(vorna_pack_entry_name(pack.get(), 0, &name, &length), VORNA_PACK_OK);
  EXPECT_EQ(std::string(name, length), stored);
  // The returned name is also terminated after its full length, beyond the NUL it contains.
  EXPECT_EQ(name[length], '\0');
  std::size_t index = 0;
  // Lookup compares the whole stored name, so the part that shows in entry.name does not find this
  // entry.
  EXPECT_EQ(vorna_pack_find(pack.get(), "\\a.txt", &index), VORNA_PACK_NOT_FOUND);
}

// ---- Threads ----

TEST(CApiLastError, EachThreadHasItsOwnAndSuccessLeavesItAsItWas) {
  const Bytes bytes = Frame(kVersion, WriterBody(kFive));
  const Pack pack = OpenMemoryOrFail(bytes);
  // Each thread fails, says so, and looks only once the other has failed too.
  // Promises rather than std::barrier: the MinGW runtime's atomic wait, which
  // std::barrier uses, can sleep through its wake-up.
  std::promise<void> a_failed, b_failed;
  // Each thread signals its own failure before waiting for the other's; waiting first would block
  // both for good. With one error text shared by all threads, at least one of them would then read
  // the other's file name. The successful lookup before the last read shows that success does not
  // clear the text.
  const auto fail_then_look = [&](const char* missing, std::promise<void>& mine, std::promise<void>& other,
                                  std::string& before, std::string& after) {
    before = vorna_pack_last_error();
    std::size_t index = 0;
    vorna_pack_find(pack.get(), missing, &index);
    mine.set_value();
    other.get_future().wait();
    vorna_pack_find(pack.get(), "index.html", &index);
    after = vorna_pack_last_error();
  };
  std::string before_a, after_a, before_b, after_b;
  // std::thread copies its arguments, so the promises and result strings need std::ref to reach
  // the variables checked below.
  std::thread a(fail_then_look, "a.txt", std::ref(a_failed), std::ref(b_failed), std::ref(before_a),
                std::ref(after_a));
  std::thread b(fail_then_look, "b.txt", std::ref(b_failed), std::ref(a_failed), std::ref(before_b),
                std::ref(after_b));
  a.join();
  b.join();
  // Read only after both joins, when no thread writes these strings any more. Empty means a new
  // thread starts without an error, whatever other threads have done.
  EXPECT_EQ(before_a, "");
  EXPECT_EQ(before_b, "");
  EXPECT_EQ(after_a, "not found: a.txt");
  EXPECT_EQ(after_b, "not found: b.txt");
}

TEST(CApiLastError, KeepsATextOfUpTo4095BytesAndCutsALongerOneAtACharactersStart) {
  const Bytes bytes = Frame(kVersion, WriterBody(kFive));
  const Pack pack = OpenMemoryOrFail(bytes);
  std::string umlauts;
  for (int i = 0; i < 2100; ++i) umlauts += "\xC3\xBC";  // "ü", two bytes each
  const std::string prefix = "not found: ";
  struct Case {
    const char* what;
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"4095 bytes", umlauts.substr(0, 4084), prefix + umlauts.substr(0, 4084)},
      {"cut between characters", umlauts, prefix + umlauts.substr(0, 4084)},
      {"cut inside a character", "x" + umlauts, prefix + "x" + umlauts.substr(0, 4082)},
  };
  for (const Case& c : cases) {
    std::size_t index = 0;
    EXPECT_EQ(vorna_pack_find(pack.get(), c.name.c_str(), &index), VORNA_PACK_NOT_FOUND) << c.what;
    const std::string error = vorna_pack_last_error();
    EXPECT_LE(error.size(), 4095u) << c.what;
    EXPECT_TRUE(error == c.error) << c.what << ": " << error.size() << " bytes";
  }
}

TEST(CApiThreads, ManyThreadsReadOnePackAtOnce) {
  std::vector<PackedFile> files;
  for (unsigned i = 0; i < 24; ++i) {
    const Bytes data = vorna::res::zip_test::SampleData(1000 + i * 9000, i);
    files.push_back({"\\data\\" + std::to_string(i) + ".bin", std::string(data.begin(), data.end())});
  }
  vorna::test::ScratchDir scratch;
  const Bytes bytes = Frame(kVersion, WriterBody(files));
  scratch.WriteFile("many.pack", std::string(bytes.begin(), bytes.end()));
  vorna_pack* opened = nullptr;
  ASSERT_EQ(vorna_pack_open(scratch.path("many.pack").c_str(), 0, &opened), VORNA_PACK_OK);
  const Pack pack(opened);

  std::vector<std::vector<std::string>> failures(8);
  std::vector<std::thread> threads;
  for (unsigned t = 0; t < failures.size(); ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t n = 0; n < files.size(); ++n) {
        // Each thread goes through the entries in an order of its own.
        const std::size_t i = (n * 7 + t * 5) % files.size();
        std::size_t index = 0;
        std::string content(files[i].content.size(), '\0');
        if (vorna_pack_find(pack.get(), files[i].name.c_str(), &index) != VORNA_PACK_OK || index != i ||
            vorna_pack_read(pack.get(), index, content.data(), content.size()) != VORNA_PACK_OK ||
            content != files[i].content) {
          failures[t].push_back(files[i].name + ": " + vorna_pack_last_error());
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& thread_failures : failures) {
    for (const std::string& failure : thread_failures) ADD_FAILURE() << failure;
  }
}

// ---- Versions ----

TEST(CApiVersion, TheLibraryAndTheHeaderAgree) {
  // The function answers from the library and the macro from the header this test was compiled
  // with, so a mismatched pair fails here.
  EXPECT_EQ(vorna_pack_library_version(), static_cast<unsigned>(VORNA_PACK_VERSION_NUMBER));
  // The string is a macro of its own, so it is checked against the three numbers to keep them from
  // drifting apart.
  EXPECT_EQ(std::string(VORNA_PACK_VERSION_STRING),
            std::to_string(VORNA_PACK_VERSION_MAJOR) + "." + std::to_string(VORNA_PACK_VERSION_MINOR) +
                "." + std::to_string(VORNA_PACK_VERSION_PATCH));
}

}  // namespace
