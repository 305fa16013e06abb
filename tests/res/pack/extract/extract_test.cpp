#include "core/platform/os.h"
#include "vorna-pack/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "res/pack/pack_test_util.h"
#include "support/environment.h"
#include "support/memory_streams.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

namespace fs = std::filesystem;
using pack_test::Bytes;
using pack_test::Frame;
using pack_test::kVersion;
using pack_test::WriterBody;
using test::MemorySource;
using test::ScopedEnvironmentVariable;
using test::ScratchDir;

std::string Text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A path below the destination as the callback reports it: as this system
// names it ("/" for "\" on POSIX).
std::string AsReported(const std::string& path) { return core::os::SystemPath(path); }

// Options that keep what an extraction reports in `lines`, as the unpack
// command prints it.
ExtractOptions Listing(std::vector<std::string>& lines) {
  ExtractOptions options;
  options.on_written = [&lines](std::string_view path) { lines.emplace_back(path); };
  options.on_skipped = [&lines](std::string_view name, SkipReason reason) {
    lines.push_back("skipped " + std::string(name) + ": " + std::string(SkipReasonText(reason)));
  };
  return options;
}

// The number of names directly in `directory`: files, directories and
// temporary files alike.
std::ptrdiff_t NamesIn(const fs::path& directory) {
  return std::distance(fs::directory_iterator(directory), {});
}

bool MakeDirectoryLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directories(link.parent_path(), error);
  fs::create_directory_symlink(target, link, error);
  return !error;
}

TEST(Extract, WritesEveryEntryAndReportsEachWrittenOrSkipped) {
  ScratchDir dir;
  const Bytes bytes = Frame(kVersion, WriterBody({{"\\a.txt", "a"},
                                                  {"\\..\\x.txt", "evil"},
                                                  {"\\sub\\", ""},
                                                  {"\\data\\", "data"},
                                                  {"", "empty"},
                                                  {"img/b.png", "b"}}));
  dir.WriteFile("p.pak", std::string(bytes.begin(), bytes.end()));
  const std::string pack = dir.path("p.pak");
  struct Reported {
    std::vector<std::string> written;
    std::vector<std::pair<std::string, SkipReason>> skipped;
  } reported;
  ExtractOptions options;
  options.on_written = [&](std::string_view path) { reported.written.emplace_back(path); };
  options.on_skipped = [&](std::string_view name, SkipReason reason) {
    reported.skipped.emplace_back(name, reason);
  };
  for (const unsigned threads : {1u, 3u}) {
    options.threads = threads;
    const std::string out = dir.path("out" + std::to_string(threads));
    reported = {};
    const auto [version, error] = Extract(pack, out + "\\", options);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(version, kVersion);
    EXPECT_EQ(reported.written,
              (std::vector<std::string>{AsReported(out + "\\a.txt"), AsReported(out + "\\sub\\"),
                                        AsReported(out + "\\img/b.png")}))
        << threads;
    using enum SkipReason;
    EXPECT_EQ(reported.skipped, (std::vector<std::pair<std::string, SkipReason>>{
                                    {"\\..\\x.txt", leads_outside},
                                    {"\\data\\", directory_with_data},
                                    {"", empty_name}}))
        << threads;
    EXPECT_EQ(dir.Files("out" + std::to_string(threads)),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"img/b.png", "b"}}));
    EXPECT_TRUE(fs::is_directory(dir.native("out" + std::to_string(threads) + "/sub")));
  }
  // Without callbacks the same tree is written.
  EXPECT_FALSE(Extract(pack, dir.path("quiet")).error);
  EXPECT_EQ(dir.Files("quiet"), dir.Files("out1"));
}

TEST(Extract, EveryReasonHasItsText) {
  using enum SkipReason;
  const std::pair<SkipReason, std::string_view> cases[] = {
      {leads_outside, "the name leads outside the destination"},
      {through_link, "the path passes through a link"},
      {empty_name, "the name is empty"},
      {name_too_long, "the name is too long"},
      {directory_with_data, "the directory entry holds data"},
  };
  for (const auto& [reason, text] : cases) EXPECT_EQ(SkipReasonText(reason), text);
}

// A failed extraction says why in its code and its text, writes nothing it
// was not asked to, and leaves no file half written.
TEST(Extract, FailuresCarryTheirCodeAndLeaveNothingBehind) {
  const Bytes body = WriterBody({{"\\a.txt", "a"}, {"\\b.txt", "b"}, {"\\c.txt", "c"}});
  for (const pack_test::Refusal& refusal : pack_test::Refusals(body)) {
    ScratchDir dir;
    MemorySource source(refusal.pack);
    ExtractOptions options;
    options.held_version = refusal.held_version;
    const auto [version, error] = Extract(source, source.size(), dir.path("out"), options);
    EXPECT_EQ(version, 0) << refusal.what;
    EXPECT_EQ(error.message(), refusal.Message("the data")) << refusal.what;
    EXPECT_EQ(error.code(), refusal.code) << refusal.what;
    EXPECT_FALSE(fs::exists(dir.native("out"))) << refusal.what;
  }
  {
    // The CRC-32 of b.txt's data descriptor loses a bit.
    Bytes damaged = Frame(kVersion, body);
    const std::string_view text(reinterpret_cast<const char*>(damaged.data()), damaged.size());
    const std::string_view descriptor("PK\x07\x08", 4);
    damaged[text.find(descriptor, text.find(descriptor) + 1) + 4] ^= 0x01;
    for (const unsigned threads : {1u, 2u}) {
      ScratchDir dir;
      MemorySource source(damaged);
      std::vector<std::string> lines;
      ExtractOptions options = Listing(lines);
      options.threads = threads;
      const auto [version, error] = Extract(source, source.size(), dir.path("out"), options);
      EXPECT_EQ(version, 0);
      EXPECT_EQ(error.message(), "zip: checksum error");
      EXPECT_EQ(error.code(), core::ErrorCode::damaged);
      EXPECT_EQ(lines, std::vector<std::string>{AsReported(dir.path("out") + "\\a.txt")})
          << threads;
      EXPECT_EQ(NamesIn(dir.native("out")), 1) << threads << ": neither b.txt nor a temporary file";
    }
  }
  ScratchDir dir;
  const auto [version, error] = Extract(dir.path("missing.pak"), dir.path("out"));
  EXPECT_TRUE(error.message().starts_with("open " + dir.path("missing.pak") + ": "))
      << error.message();
  EXPECT_EQ(error.code(), core::ErrorCode::io);
  EXPECT_FALSE(fs::exists(dir.native("out")));
}

// A pack opened once serves reading and unpacking, as often as wanted;
// its version is checked against the one held as when Extract opens it.
TEST(ExtractFromAReader, UnpacksThePackTheReaderHoldsAndChecksItsVersion) {
  const Bytes bytes = Frame(kVersion, WriterBody({{"\\a.txt", "a"}, {"\\sub\\b.txt", "b"}}));
  auto [reader, open_error] = PackReader::OpenMemory(bytes);
  ASSERT_FALSE(open_error) << open_error.message();
  ScratchDir dir;
  for (const unsigned threads : {1u, 3u}) {
    const std::string out = "out" + std::to_string(threads);
    ExtractOptions options;
    options.threads = threads;
    options.held_version = kVersion - 1;
    const auto [version, error] = Extract(reader, dir.path(out), options);
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(version, kVersion);
    EXPECT_EQ(dir.Files(out),
              (std::map<std::string, std::string>{{"a.txt", "a"}, {"sub/b.txt", "b"}}));
  }
  EXPECT_EQ(Text(reader.Read(1).value), "b") << "the reader reads on afterwards";

  for (const std::int64_t held : {kVersion, kVersion + 1}) {
    ExtractOptions options;
    options.held_version = held;
    const auto [version, error] = Extract(reader, dir.path("refused"), options);
    EXPECT_EQ(version, 0) << held;
    EXPECT_EQ(error.message(), "no new contents") << held;
    EXPECT_EQ(error.code(), core::ErrorCode::not_newer) << held;
  }
  const PackReader none;
  const core::Error error = Extract(none, dir.path("refused")).error;
  EXPECT_EQ(error.message(), "no new contents");
  EXPECT_EQ(error.code(), core::ErrorCode::not_a_pack);
  EXPECT_FALSE(fs::exists(dir.native("refused")));
  EXPECT_EQ(Extract(reader, "\\").error.code(), core::ErrorCode::invalid_argument);
}

TEST(Extract, RefusesADestinationThatNamesNoDirectoryBeforeOpeningAnything) {
  for (const char* destination : {"", "\\", "/", "\\/", "/.", "\\.\\", "//.//"}) {
    const auto [version, error] = Extract("no such pack", destination);
    EXPECT_EQ(error.message(), "unpack: no destination directory given; nothing was written")
        << destination;
    EXPECT_EQ(error.code(), core::ErrorCode::invalid_argument) << destination;
  }
}

// An exception from a callback or from the source ends the run as "unpack
// failed"; the files not yet named go with it.
TEST(Extract, TurnsExceptionsIntoErrorsAndDropsFilesNotYetNamed) {
  const Bytes pack = Frame(kVersion, WriterBody({{"\\a.txt", "a"}, {"\\b.txt", "b"}}));
  {
    ScratchDir dir;
    MemorySource source(pack);
    ExtractOptions options;
    options.on_written = [](std::string_view) { throw std::runtime_error("caller's fault"); };
    const core::Error error = Extract(source, source.size(), dir.path("out"), options).error;
    EXPECT_EQ(error.message(), "unpack failed");
    EXPECT_EQ(error.code(), core::ErrorCode::fault);
    EXPECT_EQ(dir.Files("out"), (std::map<std::string, std::string>{{"a.txt", "a"}}));
  }
  for (const unsigned threads : {1u, 2u}) {
    ScratchDir dir;
    pack_test::ThrowingSource source(pack, 6);
    ExtractOptions options;
    options.threads = threads;
    const core::Error error = Extract(source, source.size(), dir.path("out"), options).error;
    EXPECT_EQ(error.message(), "unpack failed") << threads;
    EXPECT_EQ(error.code(), core::ErrorCode::fault) << threads;
    if (fs::exists(dir.native("out"))) {
      for (const auto& item : fs::directory_iterator(dir.native("out"))) {
        EXPECT_TRUE(item.path().filename() == "a.txt" || item.path().filename() == "b.txt")
            << threads << ": " << item.path();
      }
    }
  }
}

// The pack `bytes` read from memory, running `action` once, when the read
// at `trigger` comes: a stand-in for another program that changes the
// destination while the unpack runs.
class PackThatActs final : public core::IReaderAt {
 public:
  PackThatActs(Bytes bytes, std::int64_t trigger, std::function<void()> action)
      : source_(std::move(bytes)), trigger_(trigger), action_(std::move(action)) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override {
    if (offset == trigger_ && action_) std::exchange(action_, nullptr)();
    return source_.ReadAt(buffer, offset);
  }

  std::int64_t size() const { return source_.size(); }

 private:
  MemorySource source_;
  std::int64_t trigger_;
  std::function<void()> action_;
};

// Where the n-th entry (from 0) of `pack` begins, and where its data does.
// Unpacking on one thread reads the first at the header's offset when it
// moves on to that entry, the second when it writes the entry's content.
struct EntryOffsets {
  std::int64_t header = 0;
  std::int64_t data = 0;
};
EntryOffsets OffsetsOf(const Bytes& pack, int n) {
  const std::string_view text(reinterpret_cast<const char*>(pack.data()), pack.size());
  const std::string_view signature("PK\x03\x04", 4);
  std::size_t at = text.find(signature);
  for (int i = 0; i < n; ++i) at = text.find(signature, at + 1);
  const auto u16 = [&](std::size_t i) { return pack[i] | pack[i + 1] << 8; };
  const auto header = static_cast<std::int64_t>(at);
  return {header, header + 30 + u16(at + 26) + u16(at + 28)};
}

// Extracts `source` into `destination` on one thread, keeping what it
// reports, as the unpack command prints it.
core::Error ExtractKeepingLines(PackThatActs& source, const std::string& destination,
                                std::vector<std::string>& lines) {
  return Extract(source, source.size(), destination, Listing(lines)).error;
}

// A link put in place of a directory between two entries redirects
// nothing: the directories in use, kept open on the way to the one written
// to last, stay those written to, wherever they went, and a later path
// that reaches the link anew is skipped.
TEST(Extract, ALinkSwappedInBetweenEntriesRedirectsNothing) {
  ScratchDir dir;
  if (!MakeDirectoryLink(dir.native(), dir.native("probe"))) {
    GTEST_SKIP() << "cannot create symbolic links here";
  }
  fs::create_directories(dir.native("outside"));
  const Bytes pack = Frame(kVersion, WriterBody({{"\\sub\\one\\a.txt", "a"},
                                                            {"\\sub\\one\\b.txt", "b"},
                                                            {"\\sub\\two\\c.txt", "c"},
                                                            {"\\d.txt", "d"},
                                                            {"\\sub\\e.txt", "e"}}));
  bool swapped = false;
  PackThatActs source(pack, OffsetsOf(pack, 1).header, [&] {
    fs::rename(dir.native("out/sub"), dir.native("out/moved"));
    swapped = MakeDirectoryLink(dir.native("outside"), dir.native("out/sub"));
  });
  std::vector<std::string> lines;
  const std::string out = dir.path("out");
  EXPECT_FALSE(ExtractKeepingLines(source, out, lines));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       AsReported(out + "\\sub\\one\\a.txt"),
                       AsReported(out + "\\sub\\one\\b.txt"),
                       AsReported(out + "\\sub\\two\\c.txt"),
                       AsReported(out + "\\d.txt"),
                       "skipped \\sub\\e.txt: the path passes through a link",
                   }));
  EXPECT_TRUE(fs::is_empty(dir.native("outside")));
  EXPECT_EQ(dir.Files("out"), (std::map<std::string, std::string>{
                                  {"moved/one/a.txt", "a"},
                                  {"moved/one/b.txt", "b"},
                                  {"moved/two/c.txt", "c"},
                                  {"d.txt", "d"},
                              }));
}

// A file is listed only once it has its name, and a name that cannot be
// given ends the run before any later entry is named or listed, however
// many threads flush the files.
TEST(Extract, AFailedNameEndsTheRunBeforeAnyLaterEntry) {
  for (const char* threads : {"1", "4"}) {
    ScopedEnvironmentVariable flush_threads("VORNA_PACK_THREADS", threads);
    ScratchDir dir;
    const Bytes pack =
        Frame(kVersion, WriterBody({{"\\a.txt", "a"}, {"\\b.txt", "b"}, {"\\c.txt", "c"}}));
    // While b.txt is written, a directory takes its name, which is found
    // when the file is to get it.
    PackThatActs source(pack, OffsetsOf(pack, 1).data,
                        [&] { fs::create_directories(dir.native("out/b.txt/inside")); });
    std::vector<std::string> lines;
    const std::string out = dir.path("out");
    const core::Error error = ExtractKeepingLines(source, out, lines);
    EXPECT_TRUE(error.message().starts_with("open " + out + "\\b.txt: ")) << error.message();
    EXPECT_EQ(lines, std::vector<std::string>{AsReported(out + "\\a.txt")}) << threads;
    EXPECT_EQ(dir.ReadFile("out/a.txt"), "a") << threads;
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.native("out")), {}), 2)
        << threads << ": a.txt and the directory b.txt, no c.txt and no temporary file";
  }
}

}  // namespace
}  // namespace vorna::res::pack