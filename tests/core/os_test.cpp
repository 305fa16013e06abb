// The OS layer, against the real file system. The same tests run on Linux,
// on Windows (under wine in CI) and in the 32-bit Linux build, so each
// platform's implementation is held to one behaviour.

#include "core/platform/os.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "core/path.h"
#include "support/scratch.h"

namespace core::os {
namespace {

namespace fs = std::filesystem;
using vorna_test::ScratchDir;

// The view points at the caller's characters without copying them, so it is valid only as long as
// they are.
ByteView Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes a single ReadAt call and cuts the string to the count it returned. The error is dropped,
// so a failed or short read shows up as a shorter string in the comparison.
std::string ReadString(IReaderAt& reader, std::size_t size, std::int64_t offset) {
  std::string text(size, '\0');
  const IoResult read =
      reader.ReadAt({reinterpret_cast<std::uint8_t*>(text.data()), text.size()}, offset);
  text.resize(read.count);
  return text;
}

// Reads once from the stream position and moves it on by the bytes read; as above, a failure shows
// only as missing text.
std::string ReadString(IReader& reader, std::size_t size) {
  std::string text(size, '\0');
  const IoResult read = reader.Read({reinterpret_cast<std::uint8_t*>(text.data()), text.size()});
  text.resize(read.count);
  return text;
}

// A path counts as absolute when it has a volume or starts with a backslash. A leading forward
// slash is not tested for, as the paths in these tests are written with backslashes on each
// platform.
bool IsAbsolute(std::string_view p) {
  return path::VolumeLength(p) > 0 || (!p.empty() && p[0] == '\\');
}

// Runs a test inside `directory` and returns to where it was afterwards.
class WorkingDirectory {
 public:
  // The old directory is stored by the initializer, before the body moves away from it. If the
  // move fails the constructor throws, the destructor does not run, and the test ends with that
  // message.
  explicit WorkingDirectory(const std::string& directory) : previous_(CurrentDirectory().value) {
    if (Error e = ChangeDirectory(directory)) throw std::runtime_error(e.message());
  }
  // A destructor has no way to return an error, so it is dropped. The tests declare this object
  // after their ScratchDir, so it is destroyed first and the process has left the scratch
  // directory before that goes away.
  ~WorkingDirectory() { static_cast<void>(ChangeDirectory(previous_)); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::string previous_;
};

// The target is stored in the link as given and need not exist; a relative one is later taken from
// the directory that holds the link. Windows distinguishes links to directories from links to
// files, hence the flag. Failure gives false instead of an exception, so that callers can skip the
// test.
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
    const char* after;  // content after writing "NEW" (nullptr: no file)
  };
  // Writing starts at offset 0 unless append is set, so without truncate "NEW" replaces just "old"
  // and leaves "NEW content", while append gives "old contentNEW".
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
    // A new directory for each case keeps files made by one case from being found by the next.
    ScratchDir scratch;
    if (c.existed) scratch.WriteFile("f.txt", "old content");
    auto [file, error] = File::Open(scratch.path("f.txt"), c.flags, 0644);
    EXPECT_EQ(!error, c.opens) << c.what << ": " << error.message();
    // The low two bits of the flags hold the access mode, and the rest say how to create or
    // position, so they are masked off before comparing. A file opened for reading is not written
    // to.
    if (!error && (c.flags & 0x3) != read_only) {
      EXPECT_FALSE(file.Write(Bytes("NEW")).error) << c.what;
    }
    // The file is closed before its content is read back by name. This line also runs when the
    // open failed, so Close must accept a File that holds nothing.
    file.Close();
    // A refused open must not leave an empty file behind.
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
  // Being longer than the prefix shows that a reason follows the operation and the path.
  EXPECT_GT(error.message().size(), ("open " + missing + ": ").size());
}

TEST(OsOpen, PermissionsWithoutOwnerWriteMakeANewFileReadOnly) {
  ScratchDir scratch;
  using namespace open_flag;
  for (const char* name : {"locked.txt", "open.txt"}) {
    // 0444 lacks the owner's write bit and 0644 has it; the second file shows that a refusal comes
    // from the permissions and not from reopening as such.
    const unsigned permissions = std::string_view(name) == "locked.txt" ? 0444 : 0644;
    auto [file, error] = File::Open(scratch.path(name), write_only | create, permissions);
    ASSERT_FALSE(error) << error.message();
    // The handle that created the file may still write it.
    EXPECT_FALSE(file.Write(Bytes("x")).error);
  }
  // Neither of these opens may create a file, so the permissions of 0 have nothing to apply to.
  EXPECT_FALSE(File::Open(scratch.path("open.txt"), write_only, 0).error);
  // Root may write files regardless of their permission bits, so a successful open here says
  // nothing about whether the bits were set.
  if (!File::Open(scratch.path("locked.txt"), write_only, 0).error) {
    GTEST_SKIP() << "read-only files are writable here (running as root?)";
  }
}

TEST(OsOpen, ADirectoryOpenedForWritingGivesIsDirectoryError) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("dir"));
  using namespace open_flag;
  const std::string dir = scratch.path("dir");
  // The whole error is compared, not just its start, so callers can recognise this case by
  // building the same IsDirectoryError themselves.
  EXPECT_EQ(File::Open(dir, read_write | create | truncate, 0644).error,
            IsDirectoryError("open", dir));
}

// ---- Reading and seeking ------------------------------------------------

TEST(OsFile, ReadAtLeavesTheStreamPositionAlone) {
  ScratchDir scratch;
  scratch.WriteFile("digits.txt", "0123456789");
  auto [file, error] = File::OpenRead(scratch.path("digits.txt"));
  ASSERT_FALSE(error) << error.message();
  // The stream stands at 3 when ReadAt fetches "78" from offset 7. The plain read must still
  // deliver "34" from offset 3 and leave the position at 5; had ReadAt moved the stream, it would
  // give other digits.
  ASSERT_EQ(file.Seek(3, Whence::begin).value, 3);
  EXPECT_EQ(ReadString(file, 2, 7), "78");
  EXPECT_EQ(ReadString(file, 2), "34");
  EXPECT_EQ(file.Seek(0, Whence::current).value, 5);
}

TEST(OsFile, ReadAtPastTheEndGivesWhatThereIsAndEof) {
  ScratchDir scratch;
  scratch.WriteFile("digits.txt", "0123456789");
  auto [file, error] = File::OpenRead(scratch.path("digits.txt"));
  ASSERT_FALSE(error) << error.message();
  std::uint8_t buffer[8];
  // Of the 8 bytes asked for at offset 6, the 10-byte file has 4. They arrive together with Eof,
  // so a caller must use the count before it looks at the error.
  IoResult read = file.ReadAt(buffer, 6);
  EXPECT_EQ(read.count, 4u);
  EXPECT_TRUE(read.error.is_eof());
  read = file.ReadAt(buffer, 100);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.error.is_eof());
  // A negative offset is a mistake by the caller, and reporting it as Eof would make it look like
  // a normal end of file.
  read = file.ReadAt(buffer, -1);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.error && !read.error.is_eof());
}

TEST(OsFile, ReadReportsEofAfterTheLastByte) {
  ScratchDir scratch;
  scratch.WriteFile("ab.txt", "ab");
  auto [file, error] = File::OpenRead(scratch.path("ab.txt"));
  ASSERT_FALSE(error) << error.message();
  // ReadString drops the error, so this read may or may not report Eof along with "ab". What is
  // required is that the next read gives 0 bytes and Eof.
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
  // An offset of 2^32 + 7 cut to 32 bits would become 7, so the wrong place is close by and easy
  // to check.
  const std::int64_t far = (std::int64_t{1} << 32) + 7;
  using namespace open_flag;
  auto [file, error] = File::Open(scratch.path("big.bin"), read_write | create, 0644);
  ASSERT_FALSE(error) << error.message();
  ASSERT_EQ(file.Seek(far, Whence::begin).value, far);
  ASSERT_FALSE(file.Write(Bytes("end")).error);
  // The three bytes written at 4,294,967,303 put the end at 4,294,967,306.
  EXPECT_EQ(file.Seek(0, Whence::end).value, far + 3);
  EXPECT_EQ(file.Stat().value.size, far + 3);
  EXPECT_EQ(ReadString(file, 3, far), "end");
  // This reads offset 7, where "end" would have landed if the upper half of the offset had been
  // lost. The gap left by seeking past the end must read as zero.
  EXPECT_EQ(ReadString(file, 1, far - (std::int64_t{1} << 32)), std::string(1, '\0'));
  file.Close();
  EXPECT_EQ(Stat(scratch.path("big.bin")).value.size, far + 3);
}

// ---- Status -------------------------------------------------------------

TEST(OsStat, TellsFilesFromDirectoriesWithSizesAndNames) {
  ScratchDir scratch;
  scratch.WriteFile("dir\\five.txt", "12345");
  // No links are involved, so both queries have to give the same answers; they differ in the
  // operation named in their errors, checked below.
  for (auto* query : {&Stat, &Lstat}) {
    auto [file, file_error] = query(scratch.path("dir\\five.txt"));
    ASSERT_FALSE(file_error) << file_error.message();
    EXPECT_EQ(file.type, FileType::regular);
    EXPECT_EQ(file.size, 5);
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
  // Nanoseconds since 1970 fit a signed 64-bit count from about 1677 to 2262, and the cases stay
  // well within that.
  const sys_time<nanoseconds> at{nanoseconds(seconds * 1'000'000'000 + nanos)};
  const auto file_time = file_clock::from_sys(time_point_cast<file_clock::duration>(at));
  std::error_code error;
  fs::last_write_time(file, file_time, error);
  // The time is read back because a file system or library may accept it and store it more
  // coarsely. Such a rounded time would make the later comparison fail for reasons outside Stat.
  return !error && fs::last_write_time(file, error) == file_time;
}

TEST(OsStat, ModificationTimesRoundTowardThePast) {
  struct Case {
    std::int64_t nanos_since_1970;
    Instant expected;
  };
  // The nanos part counts forward from the second before the instant. Half a second before 1970 is
  // therefore -1 second plus 500,000,000 ns, and not 0 seconds minus that amount.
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
    // Integer division cuts toward zero, so -500,000,000 gives 0 seconds and -500,000,000 ns.
    // SetModified adds the parts up again, so the split does not change the instant.
    const std::int64_t seconds = c.nanos_since_1970 / 1'000'000'000;
    const std::int64_t nanos = c.nanos_since_1970 % 1'000'000'000;
    // Some C runtimes set whole seconds after 1970 only.
    if (!SetModified(scratch.native("t.txt"), seconds, nanos)) continue;
    EXPECT_EQ(Stat(scratch.path("t.txt")).value.modified, c.expected) << c.nanos_since_1970;
    ++checked;
  }
  // The times that could be set have been checked by now. The skip makes it visible that some
  // cases did not run.
  if (checked < static_cast<int>(std::size(cases))) {
    GTEST_SKIP() << "only " << checked << " of the times can be set here";
  }
}

// ---- Names --------------------------------------------------------------

TEST(OsNames, NonAsciiNamesArriveOnDiskAndComeBackUnchanged) {
  ScratchDir scratch;
  // The names mix characters of two, three and four bytes in UTF-8; the emoji also needs two
  // UTF-16 units, which a conversion working on single units would break.
  const std::string dir = "Grüße-日本";
  const std::string file = "naïve-€-😀.txt";
  ASSERT_FALSE(MakeDirectories(scratch.path(dir + "\\sub")));
  using namespace open_flag;
  auto [created, error] = File::Open(scratch.path(dir + "\\" + file), write_only | create, 0644);
  ASSERT_FALSE(error) << error.message();
  created.Close();

  // What the disk holds, seen through the standard library's own Unicode
  // path handling.
  std::vector<std::string> on_disk;
  for (const auto& entry : fs::directory_iterator(scratch.native(dir))) {
    const std::u8string name = entry.path().filename().u8string();
    on_disk.emplace_back(name.begin(), name.end());
  }
  // Directory order is unspecified, so both lists are sorted before they are compared.
  std::sort(on_disk.begin(), on_disk.end());
  EXPECT_EQ(on_disk, (std::vector<std::string>{file, "sub"}));

  auto [listing, list_error] = ReadDirectory(scratch.path(dir));
  ASSERT_FALSE(list_error) << list_error.message();
  std::sort(listing.names.begin(), listing.names.end());
  EXPECT_EQ(listing.names, on_disk);
  EXPECT_TRUE(listing.unrepresentable.empty());
  EXPECT_EQ(Stat(scratch.path(dir + "\\" + file)).value.name, file);
}

TEST(OsNames, APathHoldingANulByteIsRefusedNotCut) {
  ScratchDir scratch;
  scratch.WriteFile("a", "exists");
  // The part before the NUL names a file that exists. A call that handed this to a C interface
  // would stop at the NUL and work on "a" instead of failing.
  const std::string bad = scratch.path("a") + std::string(1, '\0') + "b";
  const std::vector<std::pair<const char*, Error>> errors = {
      {"OpenRead", File::OpenRead(bad).error},
      {"Open", File::Open(bad, open_flag::write_only, 0644).error},
      {"Stat", Stat(bad).error},
      {"Lstat", Lstat(bad).error},
      {"Identity", Identity(bad).error},
      {"ReadDirectory", ReadDirectory(bad).error},
      {"ResolveLinks", ResolveLinks(bad).error},
      {"MakeDirectories", MakeDirectories(bad)},
      {"RemoveFile", RemoveFile(bad)},
      {"ChangeDirectory", ChangeDirectory(bad)},
  };
  for (const auto& [operation, error] : errors) {
    EXPECT_NE(error.message().find("NUL"), std::string::npos) << operation;
  }
  // RemoveFile was among the calls, so a cut path would have deleted this file.
  EXPECT_EQ(scratch.ReadFile("a"), "exists");
}

// ---- Directories --------------------------------------------------------

TEST(OsDirectories, ReadDirectoryListsEveryNameButDots) {
  ScratchDir scratch;
  scratch.WriteFile("d\\b.txt", "");
  scratch.WriteFile("d\\a file", "");
  fs::create_directory(scratch.native("d/sub"));
  auto [listing, error] = ReadDirectory(scratch.path("d"));
  ASSERT_FALSE(error) << error.message();
  // Where the listing gives identities (Windows), they are the entries'.
  if (!listing.ids.empty()) {
    // `ids` runs parallel to `names`, one identity for the name at the same index.
    ASSERT_EQ(listing.ids.size(), listing.names.size());
    for (std::size_t i = 0; i < listing.names.size(); ++i) {
      EXPECT_EQ(listing.ids[i], Identity(scratch.path("d\\" + listing.names[i])).value)
          << listing.names[i];
    }
  }
  // The names are sorted only after the identities were compared, as sorting them alone breaks the
  // pairing by index.
  std::sort(listing.names.begin(), listing.names.end());
  EXPECT_EQ(listing.names, (std::vector<std::string>{"a file", "b.txt", "sub"}));

  fs::create_directory(scratch.native("empty"));
  EXPECT_TRUE(ReadDirectory(scratch.path("empty")).value.names.empty());
  const std::string missing = scratch.path("missing");
  // Listing a missing directory is reported as a failed open of it.
  EXPECT_TRUE(ReadDirectory(missing).error.message().starts_with("open " + missing + ": "));
}

TEST(OsDirectories, MakeDirectoriesCreatesEveryMissingAncestor) {
  ScratchDir scratch;
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\b\\c")));
  EXPECT_TRUE(fs::is_directory(scratch.native("a/b/c")));
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\b\\c"))) << "an existing directory is no error";
  // A trailing separator adds no empty last name to create.
  EXPECT_FALSE(MakeDirectories(scratch.path("a\\x\\")));
  EXPECT_TRUE(fs::is_directory(scratch.native("a/x")));

  scratch.WriteFile("file", "");
  // A regular file stands in the way in both cases, once as the directory asked for and once as
  // its parent. The first must not pass as "already exists".
  for (const std::string& below : {scratch.path("file"), scratch.path("file\\sub")}) {
    const Error error = MakeDirectories(below);
    EXPECT_TRUE(error.message().starts_with("mkdir ")) << below << ": " << error.message();
  }
}

TEST(OsDirectories, ChangeDirectoryMovesTheProcess) {
  ScratchDir scratch;
  scratch.WriteFile("here.txt", "");
  {
    WorkingDirectory inside(scratch.path());
    // Identities are compared because the system may spell the current directory differently from
    // the path used to enter it.
    EXPECT_EQ(Identity(CurrentDirectory().value).value, Identity(scratch.path()).value);
    // The relative name is found only if the change took effect for the process, not just in what
    // CurrentDirectory returns.
    EXPECT_FALSE(Stat("here.txt").error);
    EXPECT_TRUE(ChangeDirectory("").message().starts_with("chdir : "));
    const std::string missing = scratch.path("missing");
    EXPECT_TRUE(ChangeDirectory(missing).message().starts_with("chdir " + missing + ": "));
    EXPECT_FALSE(Stat("here.txt").error) << "a failed change leaves the directory as it was";
  }
}

// ---- Renaming, removing, identity ---------------------------------------

TEST(OsFiles, RenameReplacingReplacesAnExistingTarget) {
  ScratchDir scratch;
  scratch.WriteFile("new.tmp", "new");
  scratch.WriteFile("target", "old");
  EXPECT_FALSE(RenameReplacing(scratch.path("new.tmp"), scratch.path("target")));
  EXPECT_EQ(scratch.ReadFile("target"), "new");
  EXPECT_FALSE(fs::exists(scratch.native("new.tmp")));
  // The first rename used up "new.tmp", so a repeat has no source and must fail.
  EXPECT_TRUE(RenameReplacing(scratch.path("new.tmp"), scratch.path("target")));
}

TEST(OsFiles, RemoveFileRemovesOnlyWhatExists) {
  ScratchDir scratch;
  scratch.WriteFile("a", "");
  EXPECT_FALSE(RemoveFile(scratch.path("a")));
  EXPECT_FALSE(fs::exists(scratch.native("a")));
  const std::string a = scratch.path("a");
  EXPECT_TRUE(RemoveFile(a).message().starts_with("remove " + a + ": "));
}

TEST(OsFiles, IdentityTellsWhetherTwoPathsNameOneFile) {
  ScratchDir scratch;
  scratch.WriteFile("d\\a", "");
  scratch.WriteFile("d\\b", "");
  // The later paths are held against this one: a detour through ".." is the same file, while a
  // sibling and the parent directory are not.
  const FileId a = Identity(scratch.path("d\\a")).value;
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
  // Two failed lookups could also compare equal, so this makes sure that an identity was really
  // found.
  EXPECT_FALSE(reading.Identity().error);

  auto [writing, create_error] =
      File::Open(scratch.path("b"), open_flag::read_write | open_flag::create, 0644);
  ASSERT_FALSE(create_error) << create_error.message();
  // Taken while the file still has its name, to compare with after the removal.
  const Result<FileId> before = writing.Identity();
  EXPECT_NE(before.value, reading.Identity().value);
  // Windows cannot remove a file that is open without delete sharing in
  // every handle; where it can, the identity outlives the name.
  if (!RemoveFile(scratch.path("b"))) {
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
      // A status obtained by path may come without an identity; where it has one, it must match.
      if (status.value.id) {
        EXPECT_EQ(*status.value.id, expected) << path;
      }
    }
    auto [file, error] = File::OpenRead(path);
    if (error) continue;  // a directory cannot be opened for reading everywhere
    // Unlike a status by path, the status of an open file is required to carry the identity.
    ASSERT_TRUE(file.Stat().value.id.has_value());
    EXPECT_EQ(*file.Stat().value.id, expected) << path;
  }
}

// ---- Link resolution ----------------------------------------------------

TEST(OsResolveLinks, ARelativePathWithoutLinksStaysRelativeAndClean) {
  ScratchDir scratch;
  scratch.WriteFile("R\\a\\x.txt", "");
  WorkingDirectory inside(scratch.path());
  // Cleaning drops ".", doubled and trailing separators, and takes ".." back over the name before
  // it: "R\.\a\..\a\\x.txt" becomes "R\a\x.txt". A lone "." stays, since an empty result would
  // name nothing.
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
  // The path has to exist, as resolving looks at the real files and does not just rewrite the
  // text.
  EXPECT_TRUE(ResolveLinks("R\\missing\\x.txt").error);
}

TEST(OsResolveLinks, TakesTheNamesAsStoredWhereCaseDoesNotMatter) {
  ScratchDir scratch;
  scratch.WriteFile("Dir\\File.txt", "");
  WorkingDirectory inside(scratch.path());
  // Finding the file under another case shows that the file system ignores case. Where it does
  // not, the other spelling names no file and there is nothing to resolve.
  if (Stat("dir\\file.txt").error) GTEST_SKIP() << "names are case-sensitive here";
  EXPECT_EQ(ResolveLinks("dir\\FILE.TXT").value, "Dir\\File.txt");
}

TEST(OsResolveLinks, AnAbsolutePathStaysAbsoluteAndNamesTheSameFile) {
  ScratchDir scratch;
  scratch.WriteFile("d\\x.txt", "");
  auto [resolved, error] = ResolveLinks(scratch.path("d\\.\\x.txt"));
  ASSERT_FALSE(error) << error.message();
  EXPECT_TRUE(IsAbsolute(resolved)) << resolved;
  // The resolved text may differ from the scratch path, for instance if that path itself runs
  // through a link, so the files are compared instead of the strings.
  EXPECT_EQ(Identity(resolved).value, Identity(scratch.path("d\\x.txt")).value);
  EXPECT_EQ(ResolveLinks(resolved).value, resolved) << "a resolved path resolves to itself";
}

TEST(OsResolveLinks, ReplacesLinksByTheirTargets) {
  ScratchDir scratch;
  scratch.WriteFile("T\\x.txt", "");
  fs::create_directory(scratch.native("R"));
  // The first link holds a target relative to R, where the link lies, and the second an absolute
  // one.
  if (!MakeLink(fs::path("..") / "T", scratch.native("R/rel"), true) ||
      !MakeLink(scratch.native("T"), scratch.native("R/abs"), true)) {
    GTEST_SKIP() << kNoLinks;
  }
  WorkingDirectory inside(scratch.path());
  // The link's text replaces its name, so the path becomes "R\..\T\x.txt" and then "T\x.txt".
  // Taking ".." from the working directory instead would lead out of the scratch directory.
  EXPECT_EQ(ResolveLinks("R\\rel\\x.txt").value, "T\\x.txt") << "a relative target stays relative";
  EXPECT_EQ(Lstat("R\\rel").value.type, FileType::symlink);
  EXPECT_EQ(Stat("R\\rel").value.type, FileType::directory);

  auto [absolute, error] = ResolveLinks("R\\abs\\x.txt");
  ASSERT_FALSE(error) << error.message();
  // An absolute target replaces everything before it, so a relative path can come back absolute.
  EXPECT_TRUE(IsAbsolute(absolute)) << absolute;
  EXPECT_EQ(Identity(absolute).value, Identity("T\\x.txt").value);
}

TEST(OsResolveLinks, DanglingAndEndlessLinksAreErrors) {
  ScratchDir scratch;
  // "dead" points at a name that does not exist, and "loop" points at itself.
  if (!MakeLink("gone", scratch.native("dead"), false) ||
      !MakeLink("loop", scratch.native("loop"), false)) {
    GTEST_SKIP() << kNoLinks;
  }
  WorkingDirectory inside(scratch.path());
  EXPECT_TRUE(ResolveLinks("dead").error);
  // The fixed message shows that following links stops at a limit of its own; without one, a link
  // to itself would be followed forever.
  EXPECT_EQ(ResolveLinks("loop").error.message(), "resolve loop: too many links");
}

// ---- Process and clock --------------------------------------------------

TEST(OsProcess, ExecutablePathNamesThisProgram) {
  auto [exe, error] = ExecutablePath();
  ASSERT_FALSE(error) << error.message();
  // The test program's path must contain "core_tests", so renaming the program breaks this check.
  EXPECT_NE(exe.find("core_tests"), std::string::npos) << exe;
  EXPECT_EQ(Stat(exe).value.type, FileType::regular);
}

TEST(OsClock, NowAgreesWithTheStandardClock) {
  const auto expected = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
  const Instant now = Now();
  // The two clocks are read one after the other, so a few seconds of difference are allowed for a
  // slow machine.
  EXPECT_LE(std::abs(now.seconds - expected), 5);
  EXPECT_GE(now.nanos, 0);
  EXPECT_LT(now.nanos, 1'000'000'000);
}

TEST(OsClock, UtcOffsetsAreWholeQuarterHoursWithinADay) {
  // The instants run from 1970 through 2001 and 2024 to the start of 2100, so past, recent and
  // future rules of the local zone are asked for.
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{1'000'000'000}, std::int64_t{1'720'000'000},
                          std::int64_t{4'102'444'800}}) {
    const std::int32_t offset = UtcOffsetAt(at);
    // Offsets are in seconds and a quarter hour is 900 of them: an offset of 5:45 is 20,700, or 23
    // quarters. The bound is 14 hours because UTC+14 is the largest offset in use.
    EXPECT_EQ(offset % 900, 0) << at;
    EXPECT_LE(std::abs(offset), 14 * 3600) << at;
  }
}

// ---- Command-line drives ------------------------------------------------

TEST(SourceDriveLength, KeepsALeadingDriveOnlyWhereThereAreDrives) {
#ifdef _WIN32
  // A drive is a letter and its colon, hence two characters. Elsewhere the expected length is 0
  // even for "D:\res:img", where the colon has no such meaning.
  constexpr std::size_t drive = 2;
#else
  constexpr std::size_t drive = 0;
#endif
  // The drive counts with a backslash, a slash or nothing after it. A digit, a missing letter, a
  // missing colon or a longer name before the colon gives 0 on each platform.
  const std::pair<const char*, std::size_t> cases[] = {
      {"D:\\res:img", drive}, {"d:/res", drive}, {"D:", drive},   {"res:img", 0},
      {"1:\\res", 0},         {":img", 0},       {"D", 0},        {"", 0},
  };
  for (const auto& [argument, length] : cases) {
    EXPECT_EQ(SourceDriveLength(argument), length) << argument;
  }
}

}  // namespace
}  // namespace core::os
