#include "core/fs/file_walk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/platform/os.h"
#include "support/scratch.h"

namespace vorna::core {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::WorkingDirectory;
using Names = std::vector<std::string>;

// A null status becomes "none", which keeps a name whose status could not be taken apart from an
// entry of some unlisted type, which becomes "other".
std::string KindOf(const FileInfo* info) {
  if (info == nullptr) return "none";
  switch (info->type) {
    case FileType::directory: return "dir";
    case FileType::regular: return "file";
    case FileType::symlink: return "link";
    default: return "other";
  }
}

// The two parts are kept apart because an error told to the visitor need not become the result: if
// the visitor answers with no error, the walk goes on and may still succeed.
struct Walked {
  Names reports;  // "name kind", followed by " ! error" when there was one
  Error result;
};

// Walks `root` with itself as the prefix. `verdicts` says what the visitor
// returns for a name; every other report is answered with no error.
Walked WalkTree(const std::string& root, const std::map<std::string, Error>& verdicts = {}) {
  Walked walked;
  walked.result = file_walk(root, root, [&](const std::string& name, const FileInfo* info,
                                            const Error& error) {
    std::string report = name + " " + KindOf(info);
    if (error) report += " ! " + error.message();
    walked.reports.push_back(std::move(report));
    // The lookup uses the full reported name, so a key must be spelled as the walk spells it, root
    // text and backslashes included. A key that matches no name changes nothing, and the test
    // would then see an ordinary full walk.
    const auto verdict = verdicts.find(name);
    return verdict == verdicts.end() ? Error() : verdict->second;
  });
  return walked;
}

// The error_code overload keeps a system that refuses links from throwing; the caller gets false
// and skips its test. The target need not exist, which the dangling-link tests rely on.
bool DirectoryLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_directory_symlink(target, link, error);
  return !error;
}

// Kept separate from DirectoryLink because Windows makes a different kind of link for a file than
// for a directory.
bool FileLink(const fs::path& target, const fs::path& link) {
  std::error_code error;
  fs::create_symlink(target, link, error);
  return !error;
}

constexpr const char* kNoLinks = "cannot create symbolic links here";

// The files are written with b.txt before a.txt, so the expected order cannot come from the order
// of creation. The child of c follows c directly.
TEST(FileWalk, ReportsPreOrderWithSiblingsInByteOrder) {
  ScratchDir scratch;
  scratch.WriteFile("R/b.txt", "b");
  scratch.WriteFile("R/a.txt", "a");
  scratch.WriteFile("R/c/d.txt", "d");
  const std::string r = scratch.path("R");
  Walked walked = WalkTree(r);
  EXPECT_FALSE(walked.result);
  EXPECT_EQ(walked.reports, (Names{r + " dir", r + "\\a.txt file", r + "\\b.txt file",
                                   r + "\\c dir", r + "\\c\\d.txt file"}));
}

TEST(FileWalk, StatusesBelowTheRootCarryTheEntrysIdentity) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "a");
  scratch.WriteFile("R/c/d.txt", "d");
  const std::string r = scratch.path("R");
  std::vector<std::string> checked;
  const Error result = file_walk(r, r, [&](const std::string& name, const FileInfo* info,
                                           const Error&) {
    // The root is let through unchecked: the identity is asked for just of entries found by
    // listing a directory.
    if (name == r) return Error();
    EXPECT_TRUE(info != nullptr && info->id.has_value()) << name;
    // The guard keeps a failed expectation from dereferencing a null status. Since names are
    // collected inside it, the comparison after the walk also proves that no entry was missed.
    if (info != nullptr && info->id) {
      EXPECT_EQ(*info->id, os::Identity(name).value) << name;
      checked.push_back(name);
    }
    return Error();
  });
  EXPECT_FALSE(result);
  EXPECT_EQ(checked, (Names{r + "\\a.txt", r + "\\c", r + "\\c\\d.txt"}));
}

// The first bytes are 66 for "B", 95 for "_", 97 for "a" and 195 for the last name. Compared as
// signed char, 195 would be -61 and come first; ignoring case would put "a.txt" before "B.txt".
TEST(FileWalk, SortsNamesAsUnsignedBytes) {
  ScratchDir scratch;
  for (const char* name : {"\xC3\xA9", "a.txt", "_x", "B.txt"}) {
    scratch.WriteFile(std::string("R/") + name, "");
  }
  const std::string r = scratch.path("R");
  EXPECT_EQ(WalkTree(r).reports,
            (Names{r + " dir", r + "\\B.txt file", r + "\\_x file", r + "\\a.txt file",
                   r + "\\\xC3\xA9 file"}));
}

TEST(FileWalk, ReportsASingleFileRootOnce) {
  ScratchDir scratch;
  scratch.WriteFile("only.txt", "x");
  const std::string root = scratch.path("only.txt");
  EXPECT_EQ(WalkTree(root).reports, Names{root + " file"});
}

TEST(FileWalk, ReportsAMissingRootOnceAndReturnsTheVisitorsAnswer) {
  ScratchDir scratch;
  const std::string root = scratch.path("missing");
  const std::pair<Error, Error> cases[] = {
      {Error(), Error()},
      {ERR("stop"), ERR("stop")},
      {SkipDir(), Error()},
      // A visitor's own error is never the skip signal, whatever its text.
      {Error(SkipDir().message()), Error(SkipDir().message())}};
  for (const auto& [verdict, result] : cases) {
    Walked walked = WalkTree(root, {{root, verdict}});
    ASSERT_EQ(walked.reports.size(), 1u);
    EXPECT_EQ(walked.reports[0].rfind(root + " none ! lstat " + root + ": ", 0), 0u)
        << walked.reports[0];
    EXPECT_EQ(walked.result, result) << verdict.message();
  }
}

TEST(FileWalk, SkipDirAndErrorsFromTheVisitor) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "");
  scratch.WriteFile("R/c/d.txt", "");
  scratch.WriteFile("R/c/e.txt", "");
  scratch.WriteFile("R/z.txt", "");
  const std::string r = scratch.path("R");
  const std::string a = r + "\\a.txt file", c = r + "\\c dir", d = r + "\\c\\d.txt file",
                    e = r + "\\c\\e.txt file", z = r + "\\z.txt file", top = r + " dir";
  struct Case {
    std::string at;
    Error verdict;
    Names reports;
    Error result;
  };
  const Case cases[] = {
      {r + "\\c", SkipDir(), {top, a, c, z}, {}},               // skips only that directory
      {r + "\\c\\d.txt", SkipDir(), {top, a, c, d, z}, {}},     // ends the listing of c
      {r + "\\a.txt", SkipDir(), {top, a}, {}},                 // ends the listing of R
      {r, SkipDir(), {top}, {}},                                // at the top: success
      {r + "\\c\\d.txt", ERR("stop"), {top, a, c, d}, ERR("stop")},
      {r + "\\c", ERR("stop"), {top, a, c}, ERR("stop")},
      // A visitor's own error with the skip signal's text, kind and code
      // ends the walk with that error.
      {r + "\\c", Error(SkipDir().message()), {top, a, c}, Error(SkipDir().message())},
      {r + "\\c\\d.txt", Error(SkipDir().message()), {top, a, c, d}, Error(SkipDir().message())},
  };
  for (const Case& x : cases) {
    Walked walked = WalkTree(r, {{x.at, x.verdict}});
    EXPECT_EQ(walked.reports, x.reports) << x.at << " -> " << x.verdict.message();
    EXPECT_EQ(walked.result, x.result) << x.at << " -> " << x.verdict.message();
  }
}

// The root text is never tidied up in the names: walking "res\sub\.." must report
// "res\sub\..\a.txt", not "res\a.txt". A caller can therefore cut off the root it passed in by
// length.
TEST(FileWalk, NamesBeginWithTheRootTextAsGiven) {
  ScratchDir scratch;
  scratch.WriteFile("res/a.txt", "");
  scratch.WriteFile("res/sub/y.txt", "");
  fs::create_directory(scratch.native("work"));
  const Names whole = {"", "\\a.txt", "\\sub", "\\sub\\y.txt"};
  const Names sub = {"", "\\y.txt"};
  struct Case {
    const char* cwd;
    const char* root;
    Names below;  // every name minus the root text
  };
  const Case cases[] = {
      {"", "res", whole},
      {"", ".\\res", whole},
      {"", "res\\.\\sub", sub},
      {"", "res\\\\sub", sub},
      {"", "res\\sub\\..", whole},
      {"work", "..\\res", whole},
      {"res", ".", whole},
      // A root ending in "\": one separator between it and the names below,
      // so the names below lose their leading "\".
      {"", "res\\", {"", "a.txt", "sub", "sub\\y.txt"}},
  };
  for (const Case& c : cases) {
    // The roots are relative, so the case's working directory decides what they lead to: "..\res"
    // works from "work", and "." means res itself when started there.
    WorkingDirectory inside(scratch.path(c.cwd));
    Names below;
    Error result = file_walk(c.root, c.root, [&](const std::string& name, const FileInfo* info,
                                                 const Error& error) {
      EXPECT_NE(info, nullptr) << name;
      EXPECT_FALSE(error) << error.message();
      EXPECT_EQ(name.rfind(c.root, 0), 0u) << name;
      // substr throws when the start lies beyond the end, so the length is capped; a name shorter
      // than the root then gives an empty string and a failed comparison instead of an exception.
      // For the root "res\", four characters long, "res\a.txt" leaves "a.txt".
      below.push_back(name.substr(std::min(name.size(), std::strlen(c.root))));
      return Error();
    });
    EXPECT_FALSE(result) << c.root;
    EXPECT_EQ(below, c.below) << c.root;
  }
}

// A link that leads to a directory is reported as "dir", not "link", and its contents appear below
// the link's name with no trace of T. It also takes its place among its siblings by that name.
TEST(FileWalk, WalksADirectoryLinkUnderItsOwnName) {
  ScratchDir scratch;
  scratch.WriteFile("T/x.txt", "");
  scratch.WriteFile("R/a.txt", "");
  scratch.WriteFile("R/z.txt", "");
  if (!DirectoryLink(scratch.native("T"), scratch.native("R/lnk"))) GTEST_SKIP() << kNoLinks;
  const std::string r = scratch.path("R");
  Walked walked = WalkTree(r);
  EXPECT_FALSE(walked.result);
  EXPECT_EQ(walked.reports, (Names{r + " dir", r + "\\a.txt file", r + "\\lnk dir",
                                   r + "\\lnk\\x.txt file", r + "\\z.txt file"}));

  // Skipping the linked directory skips only its contents.
  EXPECT_EQ(WalkTree(r, {{r + "\\lnk", SkipDir()}}).reports,
            (Names{r + " dir", r + "\\a.txt file", r + "\\lnk dir", r + "\\z.txt file"}));
}

// Unlike a link to a directory, a link to a file keeps the kind "link", although its target exists
// and can be read.
TEST(FileWalk, ReportsAFileLinkOnceAsALink) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "");
  if (!FileLink(scratch.native("R/a.txt"), scratch.native("R/b.lnk"))) GTEST_SKIP() << kNoLinks;
  const std::string r = scratch.path("R");
  EXPECT_EQ(WalkTree(r).reports,
            (Names{r + " dir", r + "\\a.txt file", r + "\\b.lnk link"}));
}

// An editor's lock file is a link to a name that never exists.
TEST(FileWalk, ADanglingLinkIsReportedOnceAsALink) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "");
  scratch.WriteFile("R/z.txt", "");
  fs::create_directories(scratch.native("R/sub"));
  // One link is made as a file link and one as a directory link, so both kinds are tried with a
  // missing target, at the top level and one level down.
  if (!FileLink("user@host.1234:1700000000", scratch.native("R/.#index.html")) ||
      !DirectoryLink(scratch.native("gone"), scratch.native("R/sub/dead"))) {
    GTEST_SKIP() << kNoLinks;
  }
  const std::string r = scratch.path("R");
  Walked walked = WalkTree(r);
  // A missing target is no error below the root: the reports hold a status and no " ! " part, in
  // contrast to a link that loops.
  EXPECT_FALSE(walked.result) << walked.result.message();
  EXPECT_EQ(walked.reports, (Names{r + " dir", r + "\\.#index.html link", r + "\\a.txt file",
                                   r + "\\sub dir", r + "\\sub\\dead link",
                                   r + "\\z.txt file"}));
}

// A loop of links cannot be followed, and the report says so under the
// link's own name, also where the loop lies below a linked directory: the
// paths walked there go through the link.
TEST(FileWalk, ALinkThatCannotBeFollowedIsReportedWithAnErrorNamingIt) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "");
  scratch.WriteFile("T/x.txt", "");
  // Each loop link points at itself, so following it can never end. The one in T is met by way of
  // R\lnk, and its report must carry that path, not the one through T.
  if (!FileLink(scratch.native("R/loop"), scratch.native("R/loop")) ||
      !FileLink(scratch.native("T/loop"), scratch.native("T/loop")) ||
      !DirectoryLink(scratch.native("T"), scratch.native("R/lnk"))) {
    GTEST_SKIP() << kNoLinks;
  }
  const std::string r = scratch.path("R");
  const std::string loop = r + "\\lnk\\loop";
  Walked walked = WalkTree(r);
  EXPECT_FALSE(walked.result) << "the visitor let the walk go on";
  // The later checks index into the reports, so a wrong count has to end the test here. "lnk"
  // comes before "loop" because "n" sorts before "o".
  ASSERT_EQ(walked.reports.size(), 6u);
  EXPECT_EQ(walked.reports[0], r + " dir");
  EXPECT_EQ(walked.reports[1], r + "\\a.txt file");
  EXPECT_EQ(walked.reports[2], r + "\\lnk dir");
  EXPECT_TRUE(walked.reports[3].starts_with(loop + " link ! stat " + loop + ": "))
      << walked.reports[3];
  EXPECT_EQ(walked.reports[4], r + "\\lnk\\x.txt file");
  EXPECT_TRUE(walked.reports[5].starts_with(r + "\\loop link ! stat " + r + "\\loop: "))
      << walked.reports[5];

  // The visitor's error ends the walk.
  Walked stopped = WalkTree(r, {{loop, ERR("stop")}});
  // The verdict is given at the fourth report, so x.txt and the second loop are never reached.
  EXPECT_EQ(stopped.result, ERR("stop"));
  EXPECT_EQ(stopped.reports.size(), 4u);
}

// At the root a dangling link is treated more strictly than below it: there is no status, and an
// error is passed along. The message says "stat", not "lstat" as for a missing root, because the
// link itself is there and following it is what fails.
TEST(FileWalk, ARootThatIsADanglingLinkIsReportedWithTheError) {
  ScratchDir scratch;
  if (!DirectoryLink(scratch.native("gone"), scratch.native("L"))) GTEST_SKIP() << kNoLinks;
  const std::string root = scratch.path("L");
  Walked walked = WalkTree(root);
  ASSERT_EQ(walked.reports.size(), 1u);
  EXPECT_TRUE(walked.reports[0].starts_with(root + " none ! stat " + root + ": "))
      << walked.reports[0];
}

// The names begin with L, the link that was passed in, and not with the directory T it leads to.
TEST(FileWalk, WalksARootThatIsALinkUnderTheRoot) {
  ScratchDir scratch;
  scratch.WriteFile("T/x.txt", "");
  if (!DirectoryLink(scratch.native("T"), scratch.native("L"))) GTEST_SKIP() << kNoLinks;
  const std::string root = scratch.path("L");
  EXPECT_EQ(WalkTree(root).reports, (Names{root + " dir", root + "\\x.txt file"}));
}

// The inner link has the relative target "../T2", which the system resolves from T1, where the
// link lies, and not from R/l1, through which the walk arrives. The reported names still run
// through both links.
TEST(FileWalk, KeepsNamesBelowTwoLevelsOfLinks) {
  ScratchDir scratch;
  scratch.WriteFile("T2/x.txt", "");
  fs::create_directories(scratch.native("R"));
  fs::create_directories(scratch.native("T1"));
  if (!DirectoryLink(scratch.native("T1"), scratch.native("R/l1")) ||
      !DirectoryLink("../T2", scratch.native("T1/l2"))) {
    GTEST_SKIP() << kNoLinks;
  }
  const std::string r = scratch.path("R");
  EXPECT_EQ(WalkTree(r).reports, (Names{r + " dir", r + "\\l1 dir", r + "\\l1\\l2 dir",
                                        r + "\\l1\\l2\\x.txt file"}));
}

// "up" leads to a directory two levels above it and "self" to the one that holds it. Following
// either would repeat the tree without end (R, c, up, c, up and so on), so both are reported as
// plain links, without an error, and the walk succeeds.
TEST(FileWalk, DoesNotEnterALinkToADirectoryBeingWalked) {
  ScratchDir scratch;
  scratch.WriteFile("R/c/d.txt", "");
  if (!DirectoryLink(scratch.native("R"), scratch.native("R/c/up")) ||
      !DirectoryLink(".", scratch.native("R/self"))) {
    GTEST_SKIP() << kNoLinks;
  }
  const std::string r = scratch.path("R");
  Walked walked = WalkTree(r);
  EXPECT_FALSE(walked.result);
  EXPECT_EQ(walked.reports, (Names{r + " dir", r + "\\c dir", r + "\\c\\d.txt file",
                                   r + "\\c\\up link", r + "\\self link"}));
}

TEST(FileWalk, ReportsANameHoldingABackslashAsAnError) {
  ScratchDir scratch;
  scratch.WriteFile("R/a.txt", "");
  scratch.WriteFile("R/z.txt", "");
  {
    // The block closes the file before the walk begins. Where "/" is the sole separator, the
    // backslash becomes part of the file's name.
    std::ofstream odd(scratch.native("R") / "bad\\name");
  }
  // The two conditions detect systems where the backslash separates: there the file is not found
  // under this name, or a directory "bad" exists.
  if (!fs::is_regular_file(scratch.native("R") / "bad\\name") ||
      fs::exists(scratch.native("R/bad"))) {
    GTEST_SKIP() << "a backslash is a separator here";
  }
  const std::string r = scratch.path("R");
  // This text would equally name a file "name" in a directory "bad". Since the two cannot be told
  // apart, the entry gets an error and no status.
  const std::string odd = r + "\\bad\\name";
  const std::string report = odd + " none ! lstat " + odd +
                             ": file name holds a backslash and cannot be represented";

  // The bad name holds its sorted place between a.txt and z.txt, and the visitor decides whether
  // it ends the walk: no error goes on to z.txt, an error stops before it.
  Walked going_on = WalkTree(r);
  EXPECT_FALSE(going_on.result);
  EXPECT_EQ(going_on.reports, (Names{r + " dir", r + "\\a.txt file", report, r + "\\z.txt file"}));

  Walked stopped = WalkTree(r, {{odd, ERR("refused")}});
  EXPECT_EQ(stopped.result, ERR("refused"));
  EXPECT_EQ(stopped.reports, (Names{r + " dir", r + "\\a.txt file", report}));
}

TEST(FileWalk, ReportsAnUnreadableDirectoryWithoutDescending) {
  ScratchDir scratch;
  scratch.WriteFile("R/locked/secret.txt", "");
  scratch.WriteFile("R/z.txt", "");
  fs::permissions(scratch.native("R/locked"), fs::perms::none);
  std::error_code readable;
  // Taking the permissions away does not keep a privileged user out, so the probe tries to list
  // the directory; if that works, the case cannot be produced here.
  fs::directory_iterator probe(scratch.native("R/locked"), readable);
  if (!readable) GTEST_SKIP() << "the locked directory is readable here (running as root?)";

  const std::string r = scratch.path("R");
  const std::string locked = r + "\\locked";
  Walked walked = WalkTree(r);
  EXPECT_FALSE(walked.result);
  // Three reports mean that the locked directory is reported once, with its status and the open
  // error together, and not first as a directory and then again as a failure. Its kind is still
  // known because listing it is what failed.
  ASSERT_EQ(walked.reports.size(), 3u);
  EXPECT_EQ(walked.reports[0], r + " dir");
  EXPECT_EQ(walked.reports[1].rfind(locked + " dir ! open " + locked + ": ", 0), 0u)
      << walked.reports[1];
  EXPECT_EQ(walked.reports[2], r + "\\z.txt file");
}

}  // namespace
}  // namespace vorna::core