// The OS layer, against the real file system. The same tests run on Linux,
// on Windows (under wine in CI) and in the 32-bit Linux build, so each
// platform's implementation is held to one behaviour.

#include "core/platform/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "core/platform/path.h"
#include "support/host.h"
#include "support/scratch.h"

namespace vorna::core::os {
namespace {

namespace fs = std::filesystem;
using test::NamesIn;
using test::ScratchDir;

using test::kWindows;

// The view borrows the characters, so the text must outlive its use. Callers here pass it straight
// to Write.
ByteView Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The read's error is dropped and the string cut to the bytes that arrived. A failed or short read
// therefore shows up as a shorter string in the caller's comparison; tests that care about the
// error call ReadAt themselves.
std::string ReadString(IReaderAt& reader, std::size_t size, std::int64_t offset) {
  std::string text(size, '\0');
  const IoResult read =
      reader.ReadAt({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, offset);
  text.resize(read.count);
  return text;
}

// Makes a single Read call from the stream position and moves that position on by what was read.
// As in the positioned overload, a short read gives a shorter string and the error is dropped.
std::string ReadString(IReader& reader, std::size_t size) {
  std::string text(size, '\0');
  const IoResult read = reader.Read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  text.resize(read.count);
  return text;
}

// A path counts as absolute when it has a volume prefix or starts with a backslash. The second
// test is what accepts a path such as `\tmp\x`, which has no volume.
bool IsAbsolute(std::string_view p) {
  return path::VolumeLength(p) > 0 || (!p.empty() && p[0] == '\\');
}

// Runs a test inside `directory` and returns to where it was afterwards.
class WorkingDirectory {
 public:
  // The old directory is recorded before the change. If the change fails the constructor throws,
  // so the destructor does not run, and there is nothing to undo.
  explicit WorkingDirectory(const std::string& directory) : previous_(CurrentDirectory().value) {
    if (Error e = ChangeDirectory(directory)) throw std::runtime_error(e.message());
  }
  // Declare the object after the ScratchDir it enters: locals are destroyed in reverse order, so
  // the process has left the directory before the ScratchDir itself is destroyed. A destructor has
  // no way to report a failure, so the result is dropped.
  ~WorkingDirectory() { static_cast<void>(ChangeDirectory(previous_)); }
  // A copy would change the directory a second time when it is destroyed, possibly in the middle
  // of another test.
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// Returns false instead of failing the test, because creating links may need a privilege the user
// lacks; callers then skip. The target need not exist, which the dangling and looping cases rely
// on. `directory` matters on Windows, where links to directories and to files are different kinds.
bool MakeLink(const fs::path& target, const fs::path& link, bool directory) {
  std::error_code error;
  if (directory) {
    fs::create_directory_symlink(target, link, error);
  } else {
    fs::create_symlink(target, link, error);
  }
  return !error;
}

constexpr const char* kNoLinks = "cannot create symbolic links here";

// ---- Opening files ------------------------------------------------------

TEST(OsOpen, FlagsDecideCreationTruncationAndAppending) {
  using namespace open_flag;
  struct Case {
    const char* what;
    int flags;
    bool existed;
    bool opens;
    // For an open that is expected to fail, this is what must be left untouched: the old content,
    // or no file at all.
    const char* after;  // content after writing "NEW" (nullptr: no file)
  };
  // Writing starts at offset 0 unless appending: "NEW" over "old content" replaces three bytes and
  // gives "NEW content", truncation first gives "NEW", and appending gives "old contentNEW".
  const Case cases[] = {
      {"read an existing file", read_only, true, true, "old content"},
      {"read a missing file", read_only, false, false, nullptr},
      {"create a missing file", write_only | create, false, true, "NEW"},
      {"create keeps an existing file", read_write | create, true, true, "NEW content"},
      {"create and truncate", read_write | create | truncate, true, true, "NEW"},
      {"exclusive over an existing file", write_only | create | exclusive, true, false,
       "old content"},
      {"exclusive over a missing file", write_only | create | exclusive, false, true, "NEW"},
      {"truncate an existing file", write_only | truncate, true, true, "NEW"},
      {"truncate a missing file", write_only | truncate, false, false, nullptr},
      {"open a missing file for writing", write_only, false, false, nullptr},
      {"append to an existing file", write_only | append, true, true, "old contentNEW"},
      {"append creating the file", write_only | create | append, false, true, "NEW"},
  };
  for (const Case& c : cases) {
    // A new directory for each case, so a file created by one case cannot count as existing in the
    // next.
    ScratchDir scratch;
    if (c.existed) scratch.WriteFile("f.txt", "old content");
    auto [file, error] = File::Open(scratch.path("f.txt"), c.flags, 0644);
    EXPECT_EQ(!error, c.opens) << c.what << ": " << error.message();
    // Masking leaves just the access mode, so that creation or truncation bits do not disturb the
    // comparison with read_only. Read-only cases must skip the write, which would fail.
    if (!error && (c.flags & 0x3) != read_only) {
      EXPECT_FALSE(file.Write(Bytes("NEW")).error) << c.what;
    }
    // This also runs after a failed open: closing a File that holds nothing must not report an
    // error.
    EXPECT_FALSE(file.Close()) << c.what;
    if (c.after == nullptr) {
      EXPECT_FALSE(fs::exists(scratch.native("f.txt"))) << c.what;
    } else {
      EXPECT_EQ(scratch.ReadFile("f.txt"), c.after) << c.what;
    }
  }
}

TEST(OsOpen, AFailureNamesTheOperationAndThePath) {
  ScratchDir scratch;
  const std::string missing = scratch.path("missing.txt");
  const Error error = File::OpenRead(missing).error;
  EXPECT_TRUE(error.message().starts_with("open " + missing + ": ")) << error.message();
  // The prefix check alone would pass with nothing after the colon; the longer size demands that a
  // reason follows.
  EXPECT_GT(error.message().size(), ("open " + missing + ": ").size());
}

TEST(OsOpen, PermissionsWithoutOwnerWriteMakeANewFileReadOnly) {
  ScratchDir scratch;
  using namespace open_flag;
  // Both files are created alike except for the permissions, so a different outcome on reopening
  // can come from nothing else.
  for (const char* name : {"locked.txt", "open.txt"}) {
    const unsigned permissions = std::string_view(name) == "locked.txt" ? 0444 : 0644;
    auto [file, error] = File::Open(scratch.path(name), write_only | create, permissions);
    ASSERT_FALSE(error) << error.message();
    // The handle that created the file may still write it.
    EXPECT_FALSE(file.Write(Bytes("x")).error);
  }
  // The control case: a file made with 0644 opens for writing again. No file is created here, so
  // the permissions argument of 0 must not matter.
  EXPECT_FALSE(File::Open(scratch.path("open.txt"), write_only, 0).error);
  // Being refused is the expected outcome and ends the test as passed. Success leads to a skip,
  // since a privileged user may write files whatever their mode says.
  if (!File::Open(scratch.path("locked.txt"), write_only, 0).error) {
    GTEST_SKIP() << "read-only files are writable here (running as root?)";
  }
}

TEST(OsOpen, ADirectoryOpenedForWritingGivesIsDirectoryError) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("dir"));
  using namespace open_flag;
  const std::string dir = scratch.path("dir");
  // The whole error is compared, not just a prefix, so each platform has to give the same text for
  // a directory even though its own system call may fail in its own way.
  EXPECT_EQ(File::Open(dir, read_write | create | truncate, 0644).error,
            IsDirectoryError("open", dir));
}

TEST(OsOpenRegular, OpensARegularFileWithItsStatus) {
  ScratchDir scratch;
  scratch.WriteFile("digits.txt", "0123456789");
  auto [opened, error] = File::OpenRegular(scratch.path("digits.txt"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(opened.info.is_regular());
  EXPECT_EQ(opened.info.size, 10);
  EXPECT_EQ(opened.info.name, "digits.txt");
  EXPECT_EQ(ReadString(opened.file, 4, 6), "6789");
  EXPECT_EQ(ReadString(opened.file, 16), "0123456789");
  EXPECT_EQ(File::OpenRegular(scratch.path("missing.txt")).error,
            File::OpenRead(scratch.path("missing.txt")).error);
}

TEST(OsOpenRegular, RefusesWhatIsNoRegularFileWithoutWaiting) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("dir"));
  struct Case {
    const char* what;
    std::string path;
  };
  std::vector<Case> cases = {{"the null device", kWindows ? "NUL" : "\\dev\\null"}};
  if (!kWindows) {
    // Windows opens no directory for reading this way, with an error of
    // its own.
    cases.push_back({"a directory", scratch.path("dir")});
  }
#ifndef _WIN32
  // Without a writer, a plain open of a named pipe would wait for one.
  ASSERT_EQ(::mkfifo(scratch.native("pipe").c_str(), 0600), 0) << std::strerror(errno);
  cases.push_back({"a named pipe", scratch.path("pipe")});
#endif
  for (const Case& c : cases) {
    const Error error = File::OpenRegular(c.path).error;
    EXPECT_EQ(error.message(), "open " + c.path + ": not a regular file") << c.what;
    EXPECT_EQ(error.code(), ErrorCode::io) << c.what;
  }
  const Error directory = File::OpenRegular(scratch.path("dir")).error;
  EXPECT_TRUE(directory.message().starts_with("open " + scratch.path("dir") + ": "))
      << directory.message();
}

// ---- Reading and seeking ------------------------------------------------

TEST(OsFile, ReadAtLeavesTheStreamPositionAlone) {
  ScratchDir scratch;
  scratch.WriteFile("digits.txt", "0123456789");
  auto [file, error] = File::OpenRead(scratch.path("digits.txt"));
  ASSERT_FALSE(error) << error.message();
  // Position 3 is the marker. The positioned read of two bytes at 7 must leave it there, so the
  // stream read that follows gives "34" and ends at 5. Had ReadAt moved the position to 9, that
  // read would give "9".
  ASSERT_EQ(file.Seek(3, Whence::begin).value, 3);
  EXPECT_EQ(ReadString(file, 2, 7), "78");
  EXPECT_EQ(ReadString(file, 2), "34");
  EXPECT_EQ(file.Seek(0, Whence::current).value, 5);
}

// Writes and appends go on where the stream was, whatever was read at an
// offset in between.
TEST(OsFile, ReadAtLeavesWritesAndAppendsWhereTheyWere) {
  ScratchDir scratch;
  using namespace open_flag;
  auto [file, error] = File::Open(scratch.path("w.txt"), read_write | create, 0644);
  ASSERT_FALSE(error) << error.message();
  ASSERT_FALSE(file.Write(Bytes("abc")).error);
  EXPECT_EQ(ReadString(file, 1, 0), "a");
  ASSERT_FALSE(file.Write(Bytes("def")).error);
  EXPECT_EQ(ReadString(file, 2, 1), "bc");
  EXPECT_EQ(file.Seek(0, Whence::current).value, 6);
  ASSERT_FALSE(file.Close());
  EXPECT_EQ(scratch.ReadFile("w.txt"), "abcdef");

  scratch.WriteFile("a.txt", "0123456789");
  auto [appending, append_error] = File::Open(scratch.path("a.txt"), read_write | append, 0644);
  ASSERT_FALSE(append_error) << append_error.message();
  ASSERT_FALSE(appending.Write(Bytes("xy")).error);
  EXPECT_EQ(ReadString(appending, 2, 0), "01");
  EXPECT_EQ(appending.Seek(0, Whence::current).value, 12);
  ASSERT_FALSE(appending.Write(Bytes("z")).error);
  ASSERT_FALSE(appending.Close());
  EXPECT_EQ(scratch.ReadFile("a.txt"), "0123456789xyz");
}

TEST(OsFile, ReadAtPastTheEndGivesWhatThereIsAndEof) {
  ScratchDir scratch;
  scratch.WriteFile("digits.txt", "0123456789");
  auto [file, error] = File::OpenRead(scratch.path("digits.txt"));
  ASSERT_FALSE(error) << error.message();
  std::uint8_t buffer[8];
  // The file has 10 bytes, so 8 bytes asked for at offset 6 yield 4. The count and the end-of-file
  // mark come in the same result, so callers must use the bytes before they act on the error.
  IoResult read = file.ReadAt(buffer, 6);
  EXPECT_EQ(read.count, 4u);
  EXPECT_TRUE(read.error.is_eof());
  read = file.ReadAt(buffer, 100);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.error.is_eof());
  // A negative offset is a mistake by the caller. It must not look like the end of the file, or a
  // reading loop would stop as if it had finished.
  read = file.ReadAt(buffer, -1);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.error && !read.error.is_eof());
}

TEST(OsFile, ReadReportsEofAfterTheLastByte) {
  ScratchDir scratch;
  scratch.WriteFile("ab.txt", "ab");
  auto [file, error] = File::OpenRead(scratch.path("ab.txt"));
  ASSERT_FALSE(error) << error.message();
  // Sixteen bytes are asked for and two arrive. ReadString drops the error, so whether this first
  // read already reports the end is left open; the next one must.
  EXPECT_EQ(ReadString(file, 16), "ab");
  std::uint8_t buffer[4];
  const IoResult read = file.Read(buffer);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.error.is_eof());
}

// Offsets, sizes and positioned reads past 4 GiB. The file is sparse where
// the file system allows it.
TEST(OsFile, OffsetsAndSizesPastFourGiBAreKept) {
  ScratchDir scratch;
  // This is 4,294,967,303. Cut to 32 bits it would become 7, an offset that is checked separately
  // below.
  const std::int64_t far = (std::int64_t{1} << 32) + 7;
  using namespace open_flag;
  auto [file, error] = File::Open(scratch.path("big.bin"), read_write | create, 0644);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(file.Seek(far, Whence::begin).value, far);
  ASSERT_FALSE(file.Write(Bytes("end")).error);
  // Three bytes written at `far` put the end at far + 3. The seek, the open file's status and,
  // after closing, the status by path must each carry the full 64-bit value.
  EXPECT_EQ(file.Seek(0, Whence::end).value, far + 3);
  EXPECT_EQ(file.Stat().value.size, far + 3);
  EXPECT_EQ(ReadString(file, 3, far), "end");
  // Reads offset 7, which lies in the gap that was never written and so holds a zero byte. If any
  // step had cut the offset to 32 bits, the "e" of "end" would be here.
  EXPECT_EQ(ReadString(file, 1, far - (std::int64_t{1} << 32)), std::string(1, '\0'));
  ASSERT_FALSE(file.Close());
  EXPECT_EQ(Stat(scratch.path("big.bin")).value.size, far + 3);
}

// ---- Status -------------------------------------------------------------

TEST(OsStat, TellsFilesFromDirectoriesWithSizesAndNames) {
  ScratchDir scratch;
  scratch.WriteFile("dir\\five.txt", "12345");
  // No links are involved, so Stat and Lstat must agree on everything here. They differ in the
  // operation their errors name, which is checked after the loop.
  for (auto* query : {&Stat, &Lstat}) {
    auto [file, file_error] = query(scratch.path("dir\\five.txt"));
    ASSERT_FALSE(file_error) << file_error.message();
    EXPECT_EQ(file.type, FileType::regular);
    EXPECT_EQ(file.size, 5);
    // The name is the last component alone, split at the backslash that these tests use as
    // separator on every platform.
    EXPECT_EQ(file.name, "five.txt");
    auto [dir, dir_error] = query(scratch.path("dir"));
    ASSERT_FALSE(dir_error) << dir_error.message();
    EXPECT_EQ(dir.type, FileType::directory);
    EXPECT_EQ(dir.name, "dir");
  }
  const std::string missing = scratch.path("missing");
  EXPECT_TRUE(Stat(missing).error.message().starts_with("stat " + missing + ": "));
  EXPECT_TRUE(Lstat(missing).error.message().starts_with("lstat " + missing + ": "));
}

// Sets the modification time of `file` to `seconds` and `nanos` after 1970
// UTC; false where the file system cannot hold that time.
bool SetModified(const fs::path& file, std::int64_t seconds, std::int64_t nanos) {
  using namespace std::chrono;
  // The two parts are added, so they may both be negative or unnormalized: 0 seconds and
  // -500,000,000 nanoseconds stand for half a second before 1970.
  const sys_time<nanoseconds> at{nanoseconds(seconds * 1'000'000'000 + nanos)};
  const auto file_time = file_clock::from_sys(time_point_cast<file_clock::duration>(at));
  std::error_code error;
  fs::last_write_time(file, file_time, error);
  // Setting a time can succeed and still store a rounded value, so it is read back. Without this,
  // a coarse file system would make the caller's comparison fail for reasons unrelated to Stat.
  return !error && fs::last_write_time(file, error) == file_time;
}

TEST(OsStat, ModificationTimesRoundTowardThePast) {
  struct Case {
    std::int64_t nanos_since_1970;
    Instant expected;
  };
  // An Instant holds the seconds rounded down and a fraction that is not negative. Half a second
  // before 1970 is therefore {-1, 500'000'000}, since -1 + 0.5 = -0.5; rounding toward zero would
  // give second 0 and a negative fraction.
  const Case cases[] = {
      {1'000'000'000'000'000'000, {1'000'000'000, 0}},
      {1'000'000'000'250'000'000, {1'000'000'000, 250'000'000}},
      {-500'000'000, {-1, 500'000'000}},  // 1969-12-31 23:59:59.5
      {-86'400'000'000'000, {-86'400, 0}},
  };
  ScratchDir scratch;
  scratch.WriteFile("t.txt", "t");
  int checked = 0;
  for (const Case& c : cases) {
    // C++ division rounds toward zero, so -500'000'000 splits into 0 and -500'000'000. That
    // differs from the expected Instant but suits SetModified, which adds the parts up again.
    const std::int64_t seconds = c.nanos_since_1970 / 1'000'000'000;
    const std::int64_t nanos = c.nanos_since_1970 % 1'000'000'000;
    // Some C runtimes set whole seconds after 1970 only.
    if (!SetModified(scratch.native("t.txt"), seconds, nanos)) continue;
    EXPECT_EQ(Stat(scratch.path("t.txt")).value.modified, c.expected) << c.nanos_since_1970;
    ++checked;
  }
  // A time that could not be set was not tested, so the test reports itself as skipped instead of
  // passed. Failures among the times that were checked still count.
  if (checked < static_cast<int>(std::size(cases))) {
    GTEST_SKIP() << "only " << checked << " of the times can be set here";
  }
}

// ---- Names --------------------------------------------------------------

TEST(OsNames, NonAsciiNamesArriveOnDiskAndComeBackUnchanged) {
  ScratchDir scratch;
  // The two names mix characters of two, three and four UTF-8 bytes. The emoji also takes two
  // UTF-16 units, which exercises surrogate pairs wherever the system stores UTF-16.
  const std::string dir = "Grüße-日本";
  const std::string file = "naïve-€-😀.txt";
  ASSERT_FALSE(MakeDirectories(scratch.path(dir + "\\sub")));
  using namespace open_flag;
  auto [created, error] = File::Open(scratch.path(dir + "\\" + file), write_only | create, 0644);
  ASSERT_FALSE(error) << error.message();
  ASSERT_FALSE(created.Close());

  // What the disk holds, seen through the standard library's own Unicode
  // path handling.
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(scratch.native(dir))) {
    // u8string gives UTF-8 whatever the native encoding is. Its characters are char8_t, a type of
    // their own, so the name is rebuilt from iterators instead of being assigned to a std::string.
    const std::u8string name = entry.path().filename().u8string();
    on_disk.emplace_back(name.begin(), name.end());
  }
  // Directory iteration promises no order. Sorted by bytes, the file comes first, as "n" precedes
  // "s".
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(on_disk, (std::vector<std::string>{file, "sub"}));

  auto [listing, list_error] = ReadDirectory(scratch.path(dir));
  ASSERT_FALSE(list_error) << list_error.message();
  std::sort(listing.names.begin(), listing.names.end());
  // Compared with what the standard library saw, not with the literals again, so both views of the
  // disk must agree.
  EXPECT_EQ(listing.names, on_disk);
  EXPECT_TRUE(listing.unrepresentable.empty());
  EXPECT_EQ(Stat(scratch.path(dir + "\\" + file)).value.name, file);
}

TEST(OsNames, APathHoldingANulByteIsRefusedNotCut) {
  ScratchDir scratch;
  scratch.WriteFile("a", "exists");
  // The string names `a`, then a zero byte, then `b`. An operation that handed it on as a C string
  // would act on `a`, which exists, and appear to succeed.
  const std::string bad = scratch.path("a") + std::string(1, '\0') + "b";
  // A braced list is evaluated from left to right, so the queries run before RemoveFile and find
  // `a` still there. With the file gone, some of them could fail for the wrong reason.
  const std::vector<std::pair<const char*, Error>> errors = {
      {"OpenRead", File::OpenRead(bad).error},
      {"Open", File::Open(bad, open_flag::write_only, 0644).error},
      {"Stat", Stat(bad).error},
      {"Lstat", Lstat(bad).error},
      {"Identity", Identity(bad).error},
      {"StatIfExists", StatIfExists(bad).error},
      {"LinkCount", LinkCount(bad).error},
      {"ReadDirectory", ReadDirectory(bad).error},
      {"ResolveLinks", ResolveLinks(bad).error},
      {"MakeDirectories", MakeDirectories(bad)},
      {"RemoveFile", RemoveFile(bad)},
      {"ChangeDirectory", ChangeDirectory(bad)},
  };
  for (const auto& [operation, error] : errors) {
    EXPECT_NE(error.message().find("NUL"), std::string::npos) << operation;
  }
  // Had RemoveFile taken the cut path, the file would be missing now.
  EXPECT_EQ(scratch.ReadFile("a"), "exists");
}

// ---- Directories --------------------------------------------------------

TEST(OsDirectories, ReadDirectoryListsEveryNameButDots) {
  ScratchDir scratch;
  scratch.WriteFile("d\\b.txt", "bb");
  scratch.WriteFile("d\\a file", "a");
  fs::create_directory(scratch.native("d/sub"));
  auto [listing, error] = ReadDirectory(scratch.path("d"));
  ASSERT_FALSE(error) << error.message();
  std::sort(listing.names.begin(), listing.names.end());
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a file", "b.txt", "sub"}));

  fs::create_directory(scratch.native("empty"));
  EXPECT_TRUE(ReadDirectory(scratch.path("empty")).value.names.empty());
  const std::string missing = scratch.path("missing");
  EXPECT_TRUE(ReadDirectory(missing).error.message().starts_with("open " + missing + ": "));
}

// Each status a listing gives is the one Lstat gives, identity included,
// whether the listing asked the volume itself or was told it.
TEST(OsDirectories, ReadDirectoryGivesTheStatusesLstatGives) {
  ScratchDir scratch;
  scratch.WriteFile("d\\b.txt", "bb");
  scratch.WriteFile("d\\a file", "a");
  fs::create_directory(scratch.native("d/sub"));
  const std::string directory = scratch.path("d");
  const FileId own = Identity(directory).value;
  for (const std::optional<std::uint64_t> volume : {std::optional<std::uint64_t>(),
                                                    std::optional<std::uint64_t>(own.volume)}) {
    auto [listing, error] = ReadDirectory(directory, volume);
    ASSERT_FALSE(error) << error.message();
    if (listing.id) {
      EXPECT_EQ(*listing.id, own);
    }
    ASSERT_EQ(listing.statuses.size(), listing.names.size());
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
      const std::string path = directory + "\\" + listing.names[i];
      ASSERT_TRUE(listing.statuses[i].has_value()) << path;
      const FileInfo& listed = *listing.statuses[i];
      const FileInfo expected = Lstat(path).value;
      EXPECT_EQ(listed.name, expected.name);
      EXPECT_EQ(listed.type, expected.type) << path;
      if (!listed.is_directory()) {
        EXPECT_EQ(listed.size, expected.size) << path;
      }
      EXPECT_EQ(listed.modified, expected.modified) << path;
      ASSERT_TRUE(listed.id.has_value()) << path;
      EXPECT_EQ(*listed.id, Identity(path).value) << path;
    }
  }
}

// A link's status, where the listing gives one, is the link's own.
TEST(OsDirectories, ReadDirectoryNeverFollowsALink) {
  ScratchDir scratch;
  scratch.WriteFile("d\\a", "a");
  if (!MakeLink(scratch.native("d/a"), scratch.native("d/link"), false)) GTEST_SKIP() << kNoLinks;
  auto [listing, error] = ReadDirectory(scratch.path("d"));
  ASSERT_FALSE(error) << error.message();
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if (listing.names[i] == "link" && listing.statuses[i]) {
      EXPECT_EQ(listing.statuses[i]->type, FileType::symlink);
    }
  }
}


TEST(OsDirectories, MakeDirectoriesCreatesEveryMissingAncestor) {
  ScratchDir scratch;
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\b\\c")));
  EXPECT_TRUE(fs::is_directory(scratch.native("a/b/c")));
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\b\\c"))) << "an existing directory is no error";
  // A trailing separator must not count as one more, empty, directory to make.
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\x\\")));
  EXPECT_TRUE(fs::is_directory(scratch.native("a/x")));

  scratch.WriteFile("file", "");
  // The file stands in the way once as the directory itself and once as its ancestor. Only the
  // operation is checked, so the error is free to name either path.
  for (const std::string& below : {scratch.path("file"), scratch.path("file\\sub")}) {
    const Error error = MakeDirectories(below);
    EXPECT_TRUE(error.message().starts_with("mkdir ")) << below << ": " << error.message();
  }
}

TEST(OsDirectories, MakeDirectoriesGoesDeepAndRefusesWhatNoPathHolds) {
  ScratchDir scratch;
  std::string deep = "deep";
  // A hundred levels of `\d` add 200 characters below the scratch directory, and each ancestor has
  // to be made in turn.
  for (int level = 0; level < 100; ++level) deep += "\\d";
  EXPECT_FALSE(MakeDirectories(scratch.path(deep)));
  EXPECT_TRUE(fs::is_directory(scratch.native(deep)));

  // Far past any path the system takes: refused whole, nothing made.
  std::string too_deep = scratch.path("far");
  // This adds 60,000 characters, more than either of the path limits tested further down: 32,767
  // units on Windows and 4,095 bytes elsewhere.
  for (int level = 0; level < 30000; ++level) too_deep += "\\a";
  const Error error = MakeDirectories(too_deep);
  EXPECT_TRUE(error.message().starts_with("mkdir " + too_deep + ": "));
  // Not even the first component may exist, so the length has to be judged before anything is
  // created. Otherwise a refused call would leave part of the tree behind.
  EXPECT_FALSE(fs::exists(scratch.native("far")));
}

TEST(OsDirectories, ChangeDirectoryMovesTheProcess) {
  ScratchDir scratch;
  scratch.WriteFile("here.txt", "");
  {
    WorkingDirectory inside(scratch.path());
    // Identities are compared, not strings, because the system may spell its current directory
    // differently, for instance when the scratch path leads through a link.
    EXPECT_EQ(Identity(CurrentDirectory().value).value, Identity(scratch.path()).value);
    EXPECT_FALSE(Stat("here.txt").error);
    // An empty path is refused instead of meaning the current directory, and the message keeps the
    // empty name between the space and the colon.
    EXPECT_TRUE(ChangeDirectory("").message().starts_with("chdir : "));
    const std::string missing = scratch.path("missing");
    EXPECT_TRUE(ChangeDirectory(missing).message().starts_with("chdir " + missing + ": "));
    EXPECT_FALSE(Stat("here.txt").error) << "a failed change leaves the directory as it was";
  }
}

// ---- Open directories ---------------------------------------------------

Directory OpenDirectory(const std::string& path) {
  // A failure is recorded without leaving the function, because ASSERT macros work only in
  // functions that return void. The caller then goes on with a directory that is not open.
  auto [directory, error] = Directory::Open(path);
  EXPECT_FALSE(error) << path << ": " << error.message();
  // The name is a structured binding, not a local variable, so the return statement would not move
  // from it without being told to.
  return std::move(directory);
}

TEST(OsDirectory, OpensDirectoriesOnlyAndNamesThePathInErrors) {
  ScratchDir scratch;
  scratch.WriteFile("d\\f.txt", "");
  EXPECT_TRUE(OpenDirectory(scratch.path("d")).is_open());
  // A missing path and a plain file must fail the same way, at opening, so that a caller does not
  // learn later that it holds something other than a directory.
  for (const std::string& path : {scratch.path("missing"), scratch.path("d\\f.txt")}) {
    auto [directory, error] = Directory::Open(path);
    EXPECT_FALSE(directory.is_open()) << path;
    EXPECT_TRUE(error.message().starts_with("open " + path + ": ")) << error.message();
  }
}

TEST(OsDirectory, OpenChildMakesOrOpensADirectoryInside) {
  ScratchDir scratch;
  scratch.WriteFile("d\\old\\kept.txt", "");
  scratch.WriteFile("d\\file", "");
  const Directory d = OpenDirectory(scratch.path("d"));
  for (const char* name : {"new", "old"}) {
    auto [child, error] = d.OpenChild(name, "shown");
    ASSERT_FALSE(error) << name << ": " << error.message();
    EXPECT_FALSE(child.is_link);
    EXPECT_TRUE(child.directory.is_open());
    EXPECT_TRUE(fs::is_directory(scratch.native("d") / name));
    EXPECT_EQ(child.directory.Identity("shown").value, Identity(scratch.path("d\\") + name).value);
    // Known from the directory it was opened in, or asked: the same.
    EXPECT_EQ(child.directory.Volume("shown").value,
              Identity(scratch.path("d\\") + name).value.volume);
  }
  EXPECT_EQ(d.Volume("d").value, Identity(scratch.path("d")).value.volume);
  EXPECT_TRUE(fs::exists(scratch.native("d/old/kept.txt")));

  auto [child, error] = d.OpenChild("file", "shown\\file");
  EXPECT_TRUE(error.message().starts_with("mkdir shown\\file: ")) << error.message();
  EXPECT_FALSE(child.directory.is_open());
}

// Links to directories, to files and to nothing are all links: none is
// followed, and nothing is made through one.
TEST(OsDirectory, OpenChildNeverFollowsALink) {
  ScratchDir scratch;
  scratch.WriteFile("target\\f.txt", "");
  fs::create_directory(scratch.native("d"));
  // The three links lead to a directory, to a file and to nothing. The calls are joined by `||`,
  // so the first link that cannot be made stops the rest and skips the test.
  if (!MakeLink(scratch.native("target"), scratch.native("d/to-dir"), true) ||
      !MakeLink(scratch.native("target/f.txt"), scratch.native("d/to-file"), false) ||
      !MakeLink(scratch.native("nowhere"), scratch.native("d/dangling"), true)) {
    GTEST_SKIP() << kNoLinks;
  }
  const Directory d = OpenDirectory(scratch.path("d"));
  for (const char* name : {"to-dir", "to-file", "dangling"}) {
    auto [child, error] = d.OpenChild(name, name);
    // Meeting a link is not an error: the caller learns of it from `is_link`, gets no open
    // directory, and must check that flag before using the child.
    EXPECT_FALSE(error) << name << ": " << error.message();
    EXPECT_TRUE(child.is_link) << name;
    EXPECT_FALSE(child.directory.is_open()) << name;
  }
  // Making a directory through the dangling link would have created its target.
  EXPECT_FALSE(fs::exists(scratch.native("nowhere")));
  // The destination a caller chose may be a link: opening it follows it.
  EXPECT_EQ(OpenDirectory(scratch.path("d\\to-dir")).Identity("").value,
            Identity(scratch.path("target")).value);
}

// ---- Removing, identity -------------------------------------------------

TEST(OsFiles, RemoveFileRemovesOnlyWhatExists) {
  ScratchDir scratch;
  scratch.WriteFile("a", "");
  EXPECT_FALSE(RemoveFile(scratch.path("a")));
  EXPECT_FALSE(fs::exists(scratch.native("a")));
  const std::string a = scratch.path("a");
  // Removing a file that is already gone is an error, so a caller that does not mind has to handle
  // that itself.
  EXPECT_TRUE(RemoveFile(a).message().starts_with("remove " + a + ": "));
}

TEST(OsFiles, IdentityTellsWhetherTwoPathsNameOneFile) {
  ScratchDir scratch;
  scratch.WriteFile("d\\a", "");
  scratch.WriteFile("d\\b", "");
  const FileId a = Identity(scratch.path("d\\a")).value;
  // The detour through `..` spells the path differently while naming the same file, so the
  // identity cannot be derived from the path's text.
  EXPECT_EQ(Identity(scratch.path("d\\..\\d\\a")).value, a);
  EXPECT_NE(Identity(scratch.path("d\\b")).value, a);
  EXPECT_NE(Identity(scratch.path("d")).value, a);
  EXPECT_TRUE(Identity(scratch.path("gone")).error);
}

TEST(OsFiles, AnOpenFileKnowsItsIdentityWithOrWithoutAName) {
  ScratchDir scratch;
  scratch.WriteFile("a", "a");
  auto [reading, open_error] = File::OpenRead(scratch.path("a"));
  ASSERT_FALSE(open_error) << open_error.message();
  EXPECT_EQ(reading.Identity().value, Identity(scratch.path("a")).value);
  EXPECT_FALSE(reading.Identity().error);

  auto [writing, create_error] =
      File::Open(scratch.path("b"), open_flag::read_write | open_flag::create, 0644);
  ASSERT_FALSE(create_error) << create_error.message();
  // Taken while the file still has its name, to compare with the value read after the name is
  // gone.
  const Result<FileId> before = writing.Identity();
  EXPECT_NE(before.value, reading.Identity().value);
  // Windows cannot remove a file that is open without delete sharing in
  // every handle; where it can, the identity outlives the name.
  if (!RemoveFile(scratch.path("b"))) {
    // The path leads nowhere by now, so the answer can come only from the open handle.
    EXPECT_EQ(writing.Identity().value, before.value);
    EXPECT_FALSE(writing.Identity().error);
  }
}

// Statuses that carry an identity give the one Identity gives.
TEST(OsFiles, StatusIdentitiesAgreeWithIdentity) {
  ScratchDir scratch;
  scratch.WriteFile("d\\a", "a");
  for (const std::string& path : {scratch.path("d\\a"), scratch.path("d")}) {
    const FileId expected = Identity(path).value;
    for (const Result<FileInfo>& status : {Stat(path), Lstat(path)}) {
      ASSERT_FALSE(status.error) << status.error.message();
      if (status.value.id) {
        EXPECT_EQ(*status.value.id, expected) << path;
      }
    }
    auto [file, error] = File::OpenRead(path);
    if (error) continue;  // a directory cannot be opened for reading everywhere
    EXPECT_EQ(file.Identity().value, expected) << path;
    if (const std::optional<FileId> id = file.Stat().value.id) {
      EXPECT_EQ(*id, expected) << path;
    }
  }
}

TEST(OsFiles, StatIfExistsTellsAPathThatLeadsNowhereFromOtherFailures) {
  ScratchDir scratch;
  scratch.WriteFile("d\\a", "abc");
  auto [file, file_error] = StatIfExists(scratch.path("d\\a"));
  ASSERT_FALSE(file_error) << file_error.message();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size, 3);
  EXPECT_EQ(file->name, "a");
  // Three ways to lead nowhere: the last name is missing, a directory on the way is missing, or a
  // plain file is used as a directory. Systems may report the last one with a different code, yet
  // all three must give an empty status and no error.
  for (const char* nowhere : {"gone", "gone\\a", "d\\a\\below-a-file"}) {
    auto [status, error] = StatIfExists(scratch.path(nowhere));
    EXPECT_FALSE(error) << nowhere << ": " << error.message();
    EXPECT_FALSE(status.has_value()) << nowhere;
  }

  // "gone" was never created, so `dead` dangles, and `loop` points at itself.
  if (!MakeLink(scratch.native("d"), scratch.native("to-d"), true) ||
      !MakeLink(scratch.native("gone"), scratch.native("dead"), false) ||
      !MakeLink(scratch.native("loop"), scratch.native("loop"), false)) {
    GTEST_SKIP() << kNoLinks;
  }
  auto [linked, linked_error] = StatIfExists(scratch.path("to-d"));
  ASSERT_TRUE(linked.has_value()) << linked_error.message();
  EXPECT_TRUE(linked->is_directory());
  // The status describes the target, but the name is that of the path asked about, not `d`.
  EXPECT_EQ(linked->name, "to-d");
  auto [dead, dead_error] = StatIfExists(scratch.path("dead"));
  // A link whose target is missing counts as leading nowhere, so it gives no status and no error
  // either.
  EXPECT_FALSE(dead.has_value());
  EXPECT_FALSE(dead_error) << dead_error.message();
  // A loop of links leads somewhere no more than it leads nowhere: an error,
  // and one that names the path asked about.
  const std::string loop = scratch.path("loop");
  auto [looped, loop_error] = StatIfExists(loop);
  EXPECT_FALSE(looped.has_value());
  EXPECT_TRUE(loop_error.message().starts_with("stat " + loop + ": ")) << loop_error.message();
}

TEST(OsFiles, LinkCountCountsTheNamesOfAFile) {
  ScratchDir scratch;
  scratch.WriteFile("a", "a");
  // A new file has one name. After the hard link both names must report 2, since the count belongs
  // to the file and not to a path.
  EXPECT_EQ(LinkCount(scratch.path("a")).value, 1u);
  EXPECT_TRUE(LinkCount(scratch.path("gone")).error);
  std::error_code error;
  fs::create_hard_link(scratch.native("a"), scratch.native("b"), error);
  if (error) GTEST_SKIP() << "cannot create hard links here: " << error.message();
  EXPECT_EQ(LinkCount(scratch.path("a")).value, 2u);
  EXPECT_EQ(LinkCount(scratch.path("b")).value, 2u);
}

// ---- Pending files ------------------------------------------------------

bool IsTemporaryName(std::string_view name) {
  // The length is checked along with the prefix, so a temporary name derived from the target's own
  // name would not pass. A fixed length is what leaves room for targets whose names are already as
  // long as the system allows.
  return name.size() == path::kTemporaryNameLength && name.starts_with(".vorna-");
}

// Both ways of making a pending file: unnamed where the system offers it,
// and the short temporary name every system can give.
constexpr TemporaryName kNamings[] = {TemporaryName::avoided, TemporaryName::required};

const char* Label(TemporaryName naming) {
  return naming == TemporaryName::avoided ? "unnamed where possible" : "named";
}

PendingFile CreatePending(const std::string& path, TemporaryName naming,
                          std::string_view content) {
  // The result has its content written but not installed, so letting it go out of scope discards
  // the file. Failures are recorded without stopping the caller.
  auto [pending, error] = PendingFile::Create(path, naming);
  EXPECT_FALSE(error) << path << ": " << error.message();
  EXPECT_FALSE(pending.file().Write(Bytes(content)).error);
  return std::move(pending);
}

TEST(OsPendingFile, NothingShowsAtThePathUntilInstallPutsItThere) {
  for (const TemporaryName naming : kNamings) {
    // Durability must not change what can be seen afterwards, so both settings go through the same
    // checks.
    for (const Durability durability : {Durability::now, Durability::deferred}) {
      ScratchDir scratch;
      scratch.WriteFile("old.txt", "old content");
      // One pending file replaces an existing file and the other takes a free name. Both are open
      // together, so their temporary names must not collide.
      PendingFile replacing = CreatePending(scratch.path("old.txt"), naming, "new");
      PendingFile fresh = CreatePending(scratch.path("fresh.txt"), naming, "fresh");

      EXPECT_EQ(scratch.ReadFile("old.txt"), "old content") << Label(naming);
      // Anything listed before Install must be the old file or a temporary name. Where unnamed
      // files are available, the old file may be the only entry.
      for (const std::string& name : NamesIn(scratch.native())) {
        EXPECT_TRUE(name == "old.txt" || IsTemporaryName(name)) << Label(naming) << ": " << name;
      }
      EXPECT_FALSE(replacing.Install(durability)) << Label(naming);
      EXPECT_FALSE(fresh.Install(durability)) << Label(naming);
      EXPECT_FALSE(replacing.file().is_open());
      EXPECT_EQ(scratch.ReadFile("old.txt"), "new") << Label(naming);
      EXPECT_EQ(scratch.ReadFile("fresh.txt"), "fresh") << Label(naming);
      // The exact list shows that no temporary name is left beside the installed files.
      EXPECT_EQ(NamesIn(scratch.native()), (std::vector<std::string>{"fresh.txt", "old.txt"}))
          << Label(naming);
    }
  }
}

TEST(OsPendingFile, ADiscardedFileLeavesNothingAndTheOldFileAlone) {
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    scratch.WriteFile("old.txt", "old content");
    {
      // This one is never told to discard; leaving the block destroys it, and that must clean up
      // just as well as the explicit call below.
      PendingFile dropped = CreatePending(scratch.path("old.txt"), naming, "dropped");
      PendingFile discarded = CreatePending(scratch.path("new.txt"), naming, "discarded");
      discarded.Discard();
      // A second Discard must do nothing, so callers may discard on an error path without tracking
      // whether that has already happened.
      discarded.Discard();
      EXPECT_FALSE(discarded.file().is_open());
    }
    EXPECT_EQ(NamesIn(scratch.native()), std::vector<std::string>{"old.txt"}) << Label(naming);
    EXPECT_EQ(scratch.ReadFile("old.txt"), "old content") << Label(naming);
  }
}

TEST(OsPendingFile, AFailedInstallRemovesTheFileAndNamesThePath) {
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    scratch.WriteFile("target\\inside", "");  // a directory where the file should go
    const std::string path = scratch.path("target");
    PendingFile pending = CreatePending(path, naming, "x");
    const Error error = pending.Install(Durability::now);
    // What opening the path for writing says, found out once the rename
    // failed.
    EXPECT_EQ(error, IsDirectoryError("open", path)) << error.message();
    EXPECT_EQ(NamesIn(scratch.native()), std::vector<std::string>{"target"}) << Label(naming);
  }
}

TEST(OsPendingFile, ErrorsNameThePathNeverATemporaryName) {
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    const std::string path = scratch.path("missing\\a.txt");
    auto [pending, error] = PendingFile::Create(path, naming);
    // The directory does not exist, so creation fails already. The message must show the path
    // asked for, although the system call may have been given a temporary name or only the
    // directory.
    EXPECT_TRUE(error.message().starts_with("open " + path + ": ")) << error.message();

    // Errors of the open file name the path too.
    PendingFile open = CreatePending(scratch.path("a.txt"), naming, "");
    const std::string expected = "seek " + scratch.path("a.txt") + ": ";
    // Seeking before the start is an easy way to make the open file fail. Its error has to carry
    // the final path even while the file has a temporary name or none.
    const std::string seek_error = open.file().Seek(-1, Whence::begin).error.message();
    EXPECT_TRUE(seek_error.starts_with(expected)) << Label(naming) << ": " << seek_error;
  }
}

TEST(OsPendingFile, TheLongestNamesFit) {
  // With 255 characters the name is already at the limit, so a temporary name made by adding to it
  // could not be created.
  const std::string longest(255, 'n');
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    // Absolute, and relative to a working directory whose full path then
    // reaches past the old Windows limit of 260 characters.
    for (const std::string& path : {scratch.path(longest), "sub\\" + longest}) {
      // Entered once per path and left again at the end of the loop body, so the relative path
      // resolves inside this scratch directory.
      WorkingDirectory inside(scratch.path());
      ASSERT_FALSE(MakeDirectories("sub"));
      for (const char* content : {"first", "second"}) {  // the second replaces the first
        PendingFile pending = CreatePending(path, naming, content);
        EXPECT_FALSE(pending.Install(Durability::now)) << Label(naming);
        auto [info, error] = Stat(path);
        // "first" has 5 characters and "second" 6, so the size alone tells which of the two is in
        // place.
        EXPECT_EQ(info.size, static_cast<std::int64_t>(std::strlen(content))) << error.message();
      }
    }
    EXPECT_EQ(scratch.ReadFile(longest), "second") << Label(naming);
    EXPECT_EQ(NamesIn(scratch.native()), (std::vector<std::string>{longest, "sub"}))
        << Label(naming);
    EXPECT_EQ(NamesIn(scratch.native("sub")), std::vector<std::string>{longest}) << Label(naming);
  }
}

// A file made through an open directory lands in that directory, wherever
// it has been moved, and never where a link now stands in its place.
TEST(OsPendingFile, IsMadeAndNamedInItsOpenDirectory) {
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    fs::create_directories(scratch.native("d"));
    fs::create_directories(scratch.native("elsewhere"));
    auto d = std::make_shared<const Directory>(OpenDirectory(scratch.path("d")));
    // The directory object finds the place, "a.txt" is the name inside it, and the last path is
    // only for error messages. The directory is held by a shared pointer because the pending file
    // needs it again at Install.
    auto [pending, error] = PendingFile::CreateIn(d, "a.txt", "shown\\a.txt", naming);
    ASSERT_FALSE(error) << error.message();
    ASSERT_FALSE(pending.file().Write(Bytes("a")).error);
    std::error_code busy;
    // The directory moves while the file is pending, and a link to `elsewhere` then takes its old
    // path. An Install that went by the path would follow that link and put the file there.
    fs::rename(scratch.native("d"), scratch.native("moved"), busy);
    if (busy) GTEST_SKIP() << "a directory with an open file cannot be moved here";
    const bool linked = MakeLink(scratch.native("elsewhere"), scratch.native("d"), true);
    const Error installed = pending.Install(Durability::now);
    // Wine's Windows takes the moved directory's old path for its name.
    if (kWindows && installed) GTEST_SKIP() << "no name can be given in a moved directory here";
    EXPECT_FALSE(installed) << Label(naming) << ": " << installed.message();
    EXPECT_EQ(scratch.ReadFile("moved/a.txt"), "a") << Label(naming);
    // Where the link could not be made, the check of the moved directory above still stands; only
    // the question of following a link is left out.
    if (linked) {
      EXPECT_TRUE(fs::is_empty(scratch.native("elsewhere"))) << Label(naming);
    }
  }
}

// Name puts the file in place at once and leaves it open, for Install to
// make durable and close.
TEST(OsPendingFile, NameGivesTheNameBeforeInstallFinishes) {
  for (const TemporaryName naming : kNamings) {
    ScratchDir scratch;
    scratch.WriteFile("old.txt", "old");
    PendingFile pending = CreatePending(scratch.path("old.txt"), naming, "new");
    EXPECT_FALSE(pending.Name()) << Label(naming);
    EXPECT_TRUE(pending.file().is_open());
    EXPECT_EQ(Identity(scratch.path("old.txt")).value, pending.file().Identity().value)
        << Label(naming);
    EXPECT_EQ(NamesIn(scratch.native()), std::vector<std::string>{"old.txt"}) << Label(naming);
    EXPECT_FALSE(pending.Install(Durability::now)) << Label(naming);
    EXPECT_FALSE(pending.file().is_open());
    EXPECT_EQ(scratch.ReadFile("old.txt"), "new") << Label(naming);

    scratch.WriteFile("target\\inside", "");  // a directory where the file should go
    PendingFile doomed = CreatePending(scratch.path("target"), naming, "x");
    const Error error = doomed.Name();
    EXPECT_EQ(error, IsDirectoryError("open", scratch.path("target"))) << error.message();
    EXPECT_EQ(NamesIn(scratch.native()), (std::vector<std::string>{"old.txt", "target"}))
        << Label(naming);
  }
}

#ifndef _WIN32

TEST(OsPendingFile, PermissionsAreWhatTheUmaskLeavesOf0666) {
  // The mask removes its bits from 0666: 022 leaves 0644, 002 leaves 0664 and 077 leaves 0600. A
  // temporary file made private, with 0600, and then renamed would fail the first two cases.
  const std::pair<mode_t, fs::perms> cases[] = {
      {022, fs::perms(0644)}, {002, fs::perms(0664)}, {077, fs::perms(0600)}};
  for (const TemporaryName naming : kNamings) {
    for (const auto& [mask, expected] : cases) {
      ScratchDir scratch;
      // The umask belongs to the whole process, so it is put back before any check and before
      // other tests create files. The file is created and installed while the mask is in force.
      const mode_t previous = ::umask(mask);
      PendingFile pending = CreatePending(scratch.path("a.txt"), naming, "x");
      const Error error = pending.Install(Durability::deferred);
      ::umask(previous);
      EXPECT_FALSE(error);
      EXPECT_EQ(fs::status(scratch.native("a.txt")).permissions(), expected)
          << Label(naming) << ", umask " << mask;
    }
  }
}

// Every signal that ends the process from outside the program: a closed
// terminal, the keyboard, other processes, timers and resource limits.
std::vector<std::pair<int, const char*>> EndingSignals() {
  // A function and not a constant table, because the C library may compute SIGRTMIN and SIGRTMAX
  // at run time. SIGKILL is left out: no process can catch it, so it has a test of its own.
  return {{SIGHUP, "SIGHUP"},         {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},
          {SIGTERM, "SIGTERM"},       {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"},
          {SIGPOLL, "SIGPOLL"},       {SIGPWR, "SIGPWR"},       {SIGSTKFLT, "SIGSTKFLT"},
          {SIGALRM, "SIGALRM"},       {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
          {SIGXCPU, "SIGXCPU"},       {SIGXFSZ, "SIGXFSZ"},     {SIGRTMIN, "SIGRTMIN"},
          {SIGRTMIN + 1, "SIGRTMIN+1"}, {SIGRTMAX, "SIGRTMAX"}};
}

// Each case runs in a child process, forked with the scratch directory
// known, that the signal ends.
TEST(OsPendingFileDeathTest, EverySignalFromOutsideRemovesTemporaryNamesThenEndsTheProcess) {
  // In this style the child is forked at the EXPECT_EXIT statement, so it shares the parent's
  // scratch directory and the parent can look at what it left. The "threadsafe" style would start
  // the program again with another directory.
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const auto& [signal, label] : EndingSignals()) {
    // One ignored since this program started stays ignored (tested below).
    struct sigaction now {};
    // With no new action given, the call only reports the current one.
    ASSERT_EQ(::sigaction(signal, nullptr, &now), 0) << label;
    if (now.sa_handler == SIG_IGN) {
      std::cout << label << " is ignored in this test program: not tested\n";
      continue;
    }
    for (const TemporaryName naming : kNamings) {
      ScratchDir scratch;
      scratch.WriteFile("old.txt", "old");
      // The installed file must survive, which shows that cleanup forgets a file once it has its
      // final name. Two more are pending when the signal arrives, so both have to be removed. The
      // exit is reached only if the signal did not end the process, and then the expected status
      // does not match.
      EXPECT_EXIT(
          {
            // Some of these signals dump core by default; no core here.
            rlimit no_core{};  // both limits 0
            ::setrlimit(RLIMIT_CORE, &no_core);
            PendingFile installed = CreatePending(scratch.path("kept.txt"), naming, "kept");
            static_cast<void>(installed.Install(Durability::now));
            PendingFile a = CreatePending(scratch.path("old.txt"), naming, "new");
            PendingFile b = CreatePending(scratch.path("sub.txt"), naming, "new");
            std::raise(signal);
            std::exit(0);
          },
          ::testing::KilledBySignal(signal), "");
      // Checked in the parent, after the child's death, when no destructor in the child could have
      // done the cleaning.
      EXPECT_EQ(NamesIn(scratch.native()), (std::vector<std::string>{"kept.txt", "old.txt"}))
          << Label(naming) << ", " << label;
      EXPECT_EQ(scratch.ReadFile("old.txt"), "old") << label;
    }
  }
}

TEST(OsPendingFileDeathTest, AKilledProcessLeavesNoUnnamedFileBehind) {
  GTEST_FLAG_SET(death_test_style, "fast");
  ScratchDir scratch;
  {
    PendingFile probe = CreatePending(scratch.path("probe"), TemporaryName::avoided, "");
    // The probe is still pending here, so any entry in the directory means that the system gave it
    // a temporary name. Such a name would outlive a killed process, and the test would not apply.
    if (!NamesIn(scratch.native()).empty()) GTEST_SKIP() << "no unnamed files here";
  }
  EXPECT_EXIT(
      {
        PendingFile pending = CreatePending(scratch.path("a.txt"), TemporaryName::avoided, "x");
        std::raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  // No handler or destructor runs after SIGKILL, so an empty directory means the system itself
  // dropped the unnamed file when the process ended.
  EXPECT_EQ(NamesIn(scratch.native()), std::vector<std::string>{});
}

// Written inside a signal handler and read by normal code, hence an atomic. An ordinary counter
// would not be allowed there.
std::atomic<int> handled_signals{0};
// Returns normally, so the program goes on after the signal. The cleanup must leave this handler
// to decide that.
void CountSignal(int) { handled_signals.fetch_add(1); }

// Each case runs in a fresh process (the test program started again), where
// no temporary file has been made yet, so the signal is ignored, or handled
// by the program, before the cleanup handlers are first installed. The
// child checks its own directory.
TEST(OsPendingFileDeathTest, ASignalTheProcessIgnoresOrHandlesItselfStaysSo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int signal;
    void (*disposition)(int);
    int handled;  // the program's own handler runs this often
  };
  // Two signals are ignored and must count 0; two are handled by the program and must count
  // exactly 1, so a cleanup handler may neither swallow the call nor repeat it.
  for (const Case& c : {Case{SIGINT, SIG_IGN, 0}, Case{SIGHUP, SIG_IGN, 0},
                        Case{SIGTERM, CountSignal, 1}, Case{SIGUSR1, CountSignal, 1}}) {
    ScratchDir scratch;
    // The child reports through its exit code, which is 0 only if the file could still be
    // installed after the signal, nothing else is in the directory, and the handler ran the
    // expected number of times. An Install that succeeds shows that the signal did not remove the
    // temporary file.
    EXPECT_EXIT(
        {
          std::signal(c.signal, c.disposition);
          bool installed = false;
          {
            PendingFile pending =
                CreatePending(scratch.path("a.txt"), TemporaryName::required, "");
            std::raise(c.signal);
            installed = !pending.Install(Durability::now);
          }
          const bool only_it = NamesIn(scratch.native()) == std::vector<std::string>{"a.txt"};
          std::error_code ignored;
          fs::remove_all(scratch.native(), ignored);  // exit skips the destructor
          std::exit(installed && only_it && handled_signals == c.handled ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << "signal " << c.signal;
  }
}

#endif

// ---- Names the file system holds ----------------------------------------

TEST(OsCanHoldName, RefusesWindowsDeviceNamesAndTrailingDotsOnlyThere) {
  const char* const refused_on_windows[] = {
      "CON", "PRN", "AUX", "NUL", "con", "Nul", "aUx", "prn.txt", "nul.txt", "NUL.tar.gz",
      "com1", "COM5", "Com9.log", "lpt1", "LPT9", "lpt4.txt", "nul .txt", "con  ",
      "COM\xC2\xB9", "lpt\xC2\xB2.txt", "Com\xC2\xB3", "a.", "a ", "name. ", ".", "nul.",
      "CONIN$", "conout$", "conin$.txt", "a<b", "a>b", "a\"b", "a|b", "what?", "*.txt", "tab\t",
      "\x01", "a\x1f",
  };
  const char* const held_everywhere[] = {
      "", "a", "a.b", "console.txt", "nul2.txt", "com10.txt", "com0", "lpt0.txt", "lpt",
      "com", "auxiliary", "xnul", "nul_", ".hidden", "a..b", "a b", " a", "COM\xC2\xB4",
      ("\xC3\xBC" "ber.txt"),
  };
  for (const char* name : refused_on_windows) EXPECT_EQ(CanHoldName(name), !kWindows) << name;
  for (const char* name : held_everywhere) EXPECT_TRUE(CanHoldName(name)) << name;
}

// Windows counts UTF-16 units, POSIX bytes: 255 of them in a name, and
// 32,767 or 4,095 in a whole path.
TEST(OsCanHoldName, RefusesNamesAndPathsLongerThanTheSystemStores) {
  EXPECT_TRUE(CanHoldName(std::string(255, 'n')));
  EXPECT_FALSE(CanHoldName(std::string(256, 'n')));
  std::string two_byte;  // 256 bytes, 128 UTF-16 units
  for (int i = 0; i < 128; ++i) two_byte += "\xC3\xA9";
  // The same string is one byte too long for POSIX and about half the limit on Windows, so a check
  // that counts the wrong unit fails on one of them.
  EXPECT_EQ(CanHoldName(two_byte), kWindows);

  const std::size_t longest = kWindows ? 32767 : 4095;
  EXPECT_TRUE(IsOpenableLength(std::string(longest, 'p')));
  EXPECT_FALSE(IsOpenableLength(std::string(longest + 1, 'p')));
  std::string wide_path;  // 40,000 bytes, 20,000 UTF-16 units
  for (int i = 0; i < 20000; ++i) wide_path += "\xC3\xA9";
  // Likewise 40,000 bytes exceed 4,095, while 20,000 units stay below 32,767.
  EXPECT_EQ(IsOpenableLength(wide_path), kWindows);
}

TEST(OsSameFileName, IgnoresLetterCaseOnlyOnWindows) {
  // Windows compares names one unit at a time after changing case. That makes "Über" equal to
  // "üBER", but "ß" does not match "SS", and a trailing blank still makes a different name.
  const struct {
    const char* a;
    const char* b;
    bool same_everywhere;
    bool same_on_windows;
  } cases[] = {
      {"img", "img", true, true},
      {"", "", true, true},
      {"IMG", "img", false, true},
      {"Img.PNG", "iMG.png", false, true},
      {"\xC3\x9C" "ber", "\xC3\xBC" "BER", false, true},  // Über, üBER
      {"img", "imgs", false, false},
      {"img", "img ", false, false},
      {"img", "im", false, false},
      {"\xC3\x9F", "SS", false, false},  // ß has no one-unit upper case
  };
  for (const auto& c : cases) {
    const bool expected = kWindows ? c.same_on_windows : c.same_everywhere;
    EXPECT_EQ(SameFileName(c.a, c.b), expected) << c.a << " vs " << c.b;
    // Asked both ways round, since a comparison that folds just one side could pass in one
    // direction.
    EXPECT_EQ(SameFileName(c.b, c.a), expected) << c.b << " vs " << c.a;
  }
}

// ---- Link resolution ----------------------------------------------------

TEST(OsResolveLinks, ARelativePathWithoutLinksStaysRelativeAndClean) {
  ScratchDir scratch;
  scratch.WriteFile("R\\a\\x.txt", "");
  WorkingDirectory inside(scratch.path());
  // The second path loses its `.`, its `a\..` and its doubled separator, the third its trailing
  // separator. A lone `.` stays as it is, because cleaning it away would leave an empty path.
  const std::pair<const char*, const char*> cases[] = {
      {"R\\a\\x.txt", "R\\a\\x.txt"},
      {"R\\.\\a\\..\\a\\\\x.txt", "R\\a\\x.txt"},
      {"R\\a\\", "R\\a"},
      {".", "."},
  };
  for (const auto& [given, resolved] : cases) {
    auto [result, error] = ResolveLinks(given);
    EXPECT_FALSE(error) << given << ": " << error.message();
    EXPECT_EQ(result, resolved) << given;
  }
  // Resolving looks at the disk, so a missing component is an error and not just a path to tidy
  // up.
  EXPECT_TRUE(ResolveLinks("R\\missing\\x.txt").error);
}

TEST(OsResolveLinks, TakesTheNamesAsStoredWhereCaseDoesNotMatter) {
  ScratchDir scratch;
  scratch.WriteFile("Dir\\File.txt", "");
  WorkingDirectory inside(scratch.path());
  // Finding the file under the wrong case is itself the probe for whether case matters in this
  // directory.
  if (Stat("dir\\file.txt").error) GTEST_SKIP() << "names are case-sensitive here";
  EXPECT_EQ(ResolveLinks("dir\\FILE.TXT").value, "Dir\\File.txt");
}

TEST(OsResolveLinks, AnAbsolutePathStaysAbsoluteAndNamesTheSameFile) {
  ScratchDir scratch;
  scratch.WriteFile("d\\x.txt", "");
  auto [resolved, error] = ResolveLinks(scratch.path("d\\.\\x.txt"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(IsAbsolute(resolved)) << resolved;
  // The strings may differ if the scratch path itself leads through a link, so the comparison is
  // by identity.
  EXPECT_EQ(Identity(resolved).value, Identity(scratch.path("d\\x.txt")).value);
  EXPECT_EQ(ResolveLinks(resolved).value, resolved) << "a resolved path resolves to itself";
}

TEST(OsResolveLinks, ReplacesLinksByTheirTargets) {
  ScratchDir scratch;
  scratch.WriteFile("T\\x.txt", "");
  fs::create_directory(scratch.native("R"));
  // A relative target counts from the directory that holds the link: `..\T` seen from R is T, so
  // `R\rel\x.txt` becomes `T\x.txt`. The second link holds an absolute path to the same directory.
  if (!MakeLink(fs::path("..") / "T", scratch.native("R/rel"), true) ||
      !MakeLink(scratch.native("T"), scratch.native("R/abs"), true)) {
    GTEST_SKIP() << kNoLinks;
  }
  WorkingDirectory inside(scratch.path());
  EXPECT_EQ(ResolveLinks("R\\rel\\x.txt").value, "T\\x.txt") << "a relative target stays relative";
  // Lstat reports the link itself and Stat what it leads to.
  EXPECT_EQ(Lstat("R\\rel").value.type, FileType::symlink);
  EXPECT_EQ(Stat("R\\rel").value.type, FileType::directory);

  auto [absolute, error] = ResolveLinks("R\\abs\\x.txt");
  ASSERT_FALSE(error) << error.message();
  // An absolute target replaces everything before it, so a path that was given as relative comes
  // back absolute.
  EXPECT_TRUE(IsAbsolute(absolute)) << absolute;
  EXPECT_EQ(Identity(absolute).value, Identity("T\\x.txt").value);
}

TEST(OsResolveLinks, DanglingAndEndlessLinksAreErrors) {
  ScratchDir scratch;
  if (!MakeLink("gone", scratch.native("dead"), false) ||
      !MakeLink("loop", scratch.native("loop"), false)) {
    GTEST_SKIP() << kNoLinks;
  }
  WorkingDirectory inside(scratch.path());
  EXPECT_TRUE(ResolveLinks("dead").error);
  // The full message is compared, so each platform has to report the loop in these words and not
  // in the system's own.
  EXPECT_EQ(ResolveLinks("loop").error.message(), "resolve loop: too many links");
}

// ---- Process and clock --------------------------------------------------

TEST(OsProcess, ExecutablePathNamesThisProgram) {
  auto [exe, error] = ExecutablePath();
  ASSERT_FALSE(error) << error.message();
  // Ties the test to the name of the test program: renaming that program means changing this
  // string.
  EXPECT_NE(exe.find("core_tests"), std::string::npos) << exe;
  EXPECT_EQ(Stat(exe).value.type, FileType::regular);
}

TEST(OsClock, NowAgreesWithTheStandardClock) {
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const Instant now = Now();
  // The two clocks are read one after the other, so a few seconds of slack keep a slow machine
  // from failing the test.
  EXPECT_LE(std::abs(now.seconds - expected), 5);
  // The fraction must stay below one full second, because equal times have to compare equal as
  // Instants.
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
}

TEST(OsClock, UtcOffsetsAreWholeQuarterHoursWithinADay) {
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{1'000'000'000}, std::int64_t{1'720'000'000},
                          std::int64_t{4'102'444'800}}) {
    // The offset depends on the time zone of the machine, so only its shape can be checked: a
    // multiple of 900 seconds, at most 50,400 seconds (14 hours) either way. The remainder test
    // holds for negative offsets too, as -18,000 % 900 is also 0.
    const std::int32_t offset = UtcOffsetAt(at);
    EXPECT_EQ(offset % 900, 0) << at;
    EXPECT_LE(std::abs(offset), 14 * 3600) << at;
  }
}

// ---- Command-line drives ------------------------------------------------

TEST(SourceDriveLength, KeepsALeadingDriveOnlyWhereThereAreDrives) {
#ifdef _WIN32
  constexpr std::size_t drive = 2;
#else
  constexpr std::size_t drive = 0;
#endif
  // A drive is one letter and a colon at the very start, so its length is 2. "1:" has no letter,
  // "res:" has too many, and "D" lacks the colon; these give 0 on Windows as well. Elsewhere the
  // answer is 0 throughout, since a colon there does not mark a drive.
  const std::pair<const char*, std::size_t> cases[] = {
      {"D:\\res:img", drive}, {"d:/res", drive}, {"D:", drive},   {"res:img", 0},
      {"1:\\res", 0},         {":img", 0},       {"D", 0},        {"", 0},
  };
  for (const auto& [argument, length] : cases) {
    EXPECT_EQ(SourceDriveLength(argument), length) << argument;
  }
}

}  // namespace
}  // namespace vorna::core::os