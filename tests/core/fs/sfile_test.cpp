#include "core/fs/sfile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "core/platform/os.h"
#include "support/scratch.h"

namespace vorna::core {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::WorkingDirectory;

// The length comes from the view, so zero bytes inside the text are kept.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Returns void because a fatal gtest assertion can be used only in such a function. It leaves this
// helper alone: after a failed write the calling callback still goes on.
void WriteText(IWriter& w, std::string_view text) {
  const auto bytes = Bytes(text);
  ASSERT_FALSE(w.Write(bytes).error);
}

// Names in a directory tree, relative to it, sorted.
std::vector<std::string> TreeOf(const fs::path& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // generic_string gives "/" on Windows too, so one expected list serves both systems.
    names.push_back(fs::relative(entry.path(), root).generic_string());
  }
  // Directory iteration promises no order, so the names are sorted to be comparable.
  std::sort(names.begin(), names.end());
  return names;
}

// Number of descriptors this process holds open; -1 where the system does
// not list them.
int OpenDescriptors() {
#ifdef _WIN32
  // Windows has no descriptor table to count; under wine /proc lists wine's
  // own descriptors, which come and go by themselves.
  return -1;
#else
  std::error_code error;
  fs::directory_iterator it("/proc/self/fd", error);
  if (error) return -1;
  // The iterator holds a descriptor of its own while it counts, so the number is one too high.
  // Callers compare two such counts, where the extra one cancels out; where -1 is returned both
  // times, the comparison simply holds.
  return static_cast<int>(std::distance(it, fs::directory_iterator()));
#endif
}

TEST(MakeParentDirectories, CreatesOnlyWhatPrecedesTheLastBackslash) {
  struct Case {
    const char* path;
    std::vector<std::string> tree;  // what exists afterwards
  };
  const Case cases[] = {
      {"a.txt", {}},
      {"\\a.txt", {}},  // "\" at index 0 only: nothing to do
      {"out\\sub\\a.txt", {"out", "out/sub"}},
      {"res\\", {"res"}},
      {"x/y/z.txt", {}},  // only "\" counts
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    // The paths are relative, so the directories appear in the working directory, which is a fresh
    // one for each case. For "res\" the last backslash ends the path, so the whole of "res" comes
    // before it and is made.
    WorkingDirectory inside(scratch.path());
    EXPECT_FALSE(os::MakeParentDirectories(c.path)) << c.path;
    EXPECT_EQ(TreeOf(scratch.native()), c.tree) << c.path;
  }
}

// Size returns a bare number with no error beside it, so a caller cannot tell an empty file from a
// missing one: both give 0.
TEST(SfileSize, IsTheSizeOrZeroWhenTheStatusCannotBeTaken) {
  ScratchDir scratch;
  scratch.WriteFile("seven.txt", "1234567");
  scratch.WriteFile("empty.txt", "");
  const std::pair<std::string, std::int64_t> cases[] = {
      {scratch.path("seven.txt"), 7},
      {scratch.path("empty.txt"), 0},
      {scratch.path("missing.txt"), 0},
      {scratch.path("seven.txt\\below"), 0},  // a file used as a directory
  };
  for (const auto& [path, size] : cases) EXPECT_EQ(sfile(path).Size(), size) << path;
}

TEST(SfileSize, FollowsLinks) {
  ScratchDir scratch;
  scratch.WriteFile("seven.txt", "1234567");
  std::error_code error;
  fs::create_symlink(scratch.native("seven.txt"), scratch.native("link"), error);
  if (error) GTEST_SKIP() << "cannot create symbolic links here";
  // 7 is the length of the target's content; the link's own size would be the length of the path
  // stored in it.
  EXPECT_EQ(sfile(scratch.path("link")).Size(), 7);
}

TEST(SfileRead, LendsASeekableStream) {
  ScratchDir scratch;
  scratch.WriteFile("a.txt", "hello world");
  std::string seen;
  Error error = sfile(scratch.path("a.txt")).Read([&](IReadSeeker& file) {
    // "hello " takes up 6 bytes, so reading from offset 6 gives the 5 bytes of "world".
    ASSERT_EQ(file.Seek(6, Whence::begin).value, 6);
    std::uint8_t buffer[16];
    IoResult read = file.Read(buffer);
    // Just the bytes counted by Read are copied; the rest of the 16-byte buffer was never set.
    seen.assign(buffer, buffer + read.count);
  });
  EXPECT_FALSE(error);
  EXPECT_EQ(seen, "world");
}

TEST(SfileRead, ReturnsTheOpenErrorWithoutCallingFn) {
  ScratchDir scratch;
  const std::string path = scratch.path("missing.txt");
  bool called = false;
  Error error = sfile(path).Read([&](IReadSeeker&) { called = true; });
  EXPECT_EQ(error.message().rfind("open " + path + ": ", 0), 0u) << error.message();
  EXPECT_FALSE(called);
}

TEST(SfileWrite, CreatesMissingParentDirectories) {
  ScratchDir scratch;
  Error error = sfile(scratch.path("out\\sub\\a.txt")).Write([](IWriteSeeker& f) {
    WriteText(f, "abc");
  });
  EXPECT_FALSE(error) << error.message();
  EXPECT_EQ(scratch.ReadFile("out/sub/a.txt"), "abc");
}

TEST(SfileWrite, WritesARelativeNameInTheWorkingDirectory) {
  ScratchDir scratch;
  WorkingDirectory inside(scratch.path());
  EXPECT_FALSE(sfile("a.txt").Write([](IWriteSeeker& f) { WriteText(f, "x"); }));
  EXPECT_EQ(TreeOf(scratch.native()), std::vector<std::string>{"a.txt"});
}

TEST(SfileWrite, CombinesFlagsAndDefaultsToTruncate) {
  struct Case {
    const char* label;
    // A function, not a pair of flag values, so that a case can also leave out one or both flag
    // arguments and test the defaults.
    std::function<Error(const sfile&, const sfile::WriteFn&)> write;
    const char* content;
  };
  namespace flag = os::open_flag;
  // Writing "abc" over ten digits gives each mode its own result: truncating leaves "abc",
  // overwriting in place leaves "abc3456789", and appending leaves "0123456789abc". Two explicit
  // zeros must behave like no flags at all.
  const Case cases[] = {
      {"no flags", [](const sfile& f, const sfile::WriteFn& fn) { return f.Write(fn); }, "abc"},
      {"zero flags", [](const sfile& f, const sfile::WriteFn& fn) { return f.Write(fn, 0, 0); },
       "abc"},
      {"without truncate",
       [](const sfile& f, const sfile::WriteFn& fn) {
         return f.Write(fn, flag::write_only, flag::create);
       },
       "abc3456789"},
      {"append",
       [](const sfile& f, const sfile::WriteFn& fn) {
         return f.Write(fn, flag::write_only | flag::append);
       },
       "0123456789abc"},
  };
  for (const Case& c : cases) {
    ScratchDir scratch;
    // Each case starts again from ten digits, since the one before has changed its file.
    scratch.WriteFile("a.txt", "0123456789");
    const sfile file(scratch.path("a.txt"));
    Error error = c.write(file, [](IWriteSeeker& f) { WriteText(f, "abc"); });
    EXPECT_FALSE(error) << c.label << ": " << error.message();
    EXPECT_EQ(scratch.ReadFile("a.txt"), c.content) << c.label;
  }
}

// The directory is there already, so the failure has to come from opening it, and the message must
// begin with "open".
TEST(SfileWrite, ToADirectoryFailsAtOpenWithoutCallingFn) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("dir"));
  const std::string path = scratch.path("dir");
  bool called = false;
  Error error = sfile(path).Write([&](IWriteSeeker&) { called = true; });
  EXPECT_EQ(error.message().rfind("open " + path + ": ", 0), 0u) << error.message();
  EXPECT_FALSE(called);
}

TEST(SfileWrite, ClosesTheFileWhenFnThrows) {
  ScratchDir scratch;
  const int before = OpenDescriptors();
  EXPECT_THROW(static_cast<void>(sfile(scratch.path("a.txt")).Write([](IWriteSeeker& f) {
                 WriteText(f, "kept");
                 throw std::runtime_error("callback failed");
               })),
               std::runtime_error);
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_EQ(scratch.ReadFile("a.txt"), "kept");
}

TEST(SfileRead, ClosesTheFileWhenFnThrows) {
  ScratchDir scratch;
  scratch.WriteFile("a.txt", "x");
  const int before = OpenDescriptors();
  EXPECT_THROW(static_cast<void>(sfile(scratch.path("a.txt")).Read([](IReadSeeker&) {
                 throw std::runtime_error("callback failed");
               })),
               std::runtime_error);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(SfileWriteBytes, ReplacesTheContentAndCountsIt) {
  ScratchDir scratch;
  // The old content is longer than the new on purpose: without truncation its tail would remain
  // behind "new".
  scratch.WriteFile("a.txt", "a much longer old content");
  auto [count, error] = sfile(scratch.path("a.txt")).WriteBytes(Bytes("new"));
  EXPECT_FALSE(error);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(scratch.ReadFile("a.txt"), "new");
}

// An empty write must still open the file, or nothing would exist afterwards.
TEST(SfileWriteBytes, OfNothingCreatesAnEmptyFile) {
  ScratchDir scratch;
  auto [count, error] = sfile(scratch.path("empty.txt")).WriteBytes({});
  EXPECT_FALSE(error);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(fs::is_regular_file(scratch.native("empty.txt")));
  EXPECT_EQ(fs::file_size(scratch.native("empty.txt")), 0u);
}

TEST(SfileWriteBytes, UnderAFileReturnsZeroAndTheMkdirError) {
  ScratchDir scratch;
  scratch.WriteFile("blocker", "not a directory");
  auto [count, error] = sfile(scratch.path("blocker\\sub\\a.txt")).WriteBytes(Bytes("abc"));
  EXPECT_EQ(count, 0);
  // The expected text stops after "blocker", so it does not matter whether the message names that
  // file or the directory below it.
  EXPECT_EQ(error.message().rfind("mkdir " + scratch.path("blocker"), 0), 0u)
      << error.message();
}

TEST(SfileReadBytes, ReturnsTheContentOrTheOpenError) {
  ScratchDir scratch;
  // The explicit length 3 is needed because the constructor would otherwise stop at the zero byte
  // and store just "a".
  scratch.WriteFile("a.bin", std::string("a\0b", 3));
  auto [bytes, error] = sfile(scratch.path("a.bin")).ReadBytes();
  EXPECT_FALSE(error);
  EXPECT_TRUE(bytes == Bytes(std::string_view("a\0b", 3)));

  const std::string missing = scratch.path("missing");
  auto [none, open_error] = sfile(missing).ReadBytes();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(open_error.message().rfind("open " + missing + ": ", 0), 0u);
}

TEST(SfileReplace, WritesNewContentAndCreatesParents) {
  ScratchDir scratch;
  scratch.WriteFile("a.txt", "old and long");
  const std::pair<const char*, const char*> targets[] = {{"a.txt", "a.txt"},
                                                         {"out\\sub\\b.txt", "out/sub/b.txt"}};
  for (const auto& [path, native] : targets) {
    Error error = sfile(scratch.path(path)).Replace([](IWriteSeeker& f) {
      WriteText(f, "new");
      return Error();
    });
    EXPECT_FALSE(error) << path << ": " << error.message();
    EXPECT_EQ(scratch.ReadFile(native), "new") << path;
  }
  // The full listing shows that both replacements left nothing beside their targets, in the old
  // directory or in the newly made one.
  EXPECT_EQ(TreeOf(scratch.native()),
            (std::vector<std::string>{"a.txt", "out", "out/sub", "out/sub/b.txt"}));
}

TEST(SfileReplace, LeavesTheOldFileWhenFnFails) {
  ScratchDir scratch;
  scratch.WriteFile("a.txt", "old");
  const sfile file(scratch.path("a.txt"));

  Error error = file.Replace([](IWriteSeeker& f) {
    WriteText(f, "partial");
    return ERR("pack failed");
  });
  EXPECT_EQ(error, ERR("pack failed"));
  EXPECT_EQ(scratch.ReadFile("a.txt"), "old");
  EXPECT_EQ(TreeOf(scratch.native()), std::vector<std::string>{"a.txt"});

  EXPECT_THROW(static_cast<void>(file.Replace([](IWriteSeeker& f) -> Error {
                 WriteText(f, "partial");
                 throw std::runtime_error("callback failed");
               })),
               std::runtime_error);
  EXPECT_EQ(scratch.ReadFile("a.txt"), "old");
  EXPECT_EQ(TreeOf(scratch.native()), std::vector<std::string>{"a.txt"});
}

// The refusal has to come before the callback runs, so that no work is spent on content that could
// not be put in place; the listing shows no temporary file either.
TEST(SfileReplace, RefusesADirectoryWithoutCallingFn) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("dir"));
  const std::string path = scratch.path("dir");
  bool called = false;
  Error error = sfile(path).Replace([&](IWriteSeeker&) {
    called = true;
    return Error();
  });
  EXPECT_EQ(error, os::IsDirectoryError("open", path));
  EXPECT_FALSE(called);
  EXPECT_EQ(TreeOf(scratch.native()), std::vector<std::string>{"dir"});
}

TEST(SfileReplace, NamesTheDestinationWhenTheTemporaryCannotBeMade) {
  ScratchDir scratch;
  fs::create_directory(scratch.native("locked"));
  // Without write permission no new name can be made in the directory, so the temporary file
  // cannot be created there.
  fs::permissions(scratch.native("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  const std::string path = scratch.path("locked\\a.txt");
  // Write returns an error that is false on success, so the negation means that the probe could be
  // written and the case cannot be produced here.
  if (!sfile(scratch.path("locked\\probe")).Write([](IWriteSeeker&) {})) {
    GTEST_SKIP() << "the read-only directory is writable here (running as root?)";
  }
  Error error = sfile(path).Replace([](IWriteSeeker&) { return Error(); });
  EXPECT_EQ(error.kind(), Error::Kind::os);
  // The message must give the path the caller passed in, not that of a temporary file the caller
  // has never heard of.
  EXPECT_EQ(error.message().rfind("open " + path + ": ", 0), 0u) << error.message();
}

}  // namespace
}  // namespace vorna::core