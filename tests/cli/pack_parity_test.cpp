// The same tree, times and zone give the same pack on every platform. The
// reference pack beside the fixtures was made by the Linux build; the
// Windows build (under wine) and the 32-bit build must reproduce it byte for
// byte, apart from the version, which is the time of packing.
//
// To make the reference again after a deliberate change of the format, run
// this test on Linux with VORNA_PARITY_PACK_OUT naming where to write the
// pack it made, and copy that file over the reference.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/platform/os.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::cli {
namespace {

namespace fs = std::filesystem;
using test::Banner;
using test::RunTool;
using test::ScratchDir;
using test::ToolRun;

constexpr const char* kReference = VORNA_FIXTURES_DIR "/parity/res.pack";

// 2021-06-01 12:34:56 UTC; each file is two seconds younger than the last.
constexpr std::int64_t kFirstTime = 1'622'550'896;

struct FixtureFile {
  std::string name;  // below the source root, "\" separated
  std::string content;
};

std::string Compressible(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    text += "entry " + std::to_string(i % 7) + " of the resource log\n";
  }
  text.resize(size);
  return text;
}

const std::vector<FixtureFile>& Files() {
  static const std::vector<FixtureFile> files = {
      {"index.html", "<!doctype html><title>vorna</title><p>hello</p>\n"},
      {"css\\site.css", "body { margin: 0; }\n"},
      {"img\\Grüße-日本.txt", "non-ASCII names travel as UTF-8\n"},
      {"img\\empty.bin", ""},
      {"deep\\a\\b\\c.txt", "deep"},
      {"Big.log", Compressible(100'000)},
      {"skip\\left-out.txt", "excluded"},
  };
  return files;
}

bool SetModified(const fs::path& file, std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds at{std::chrono::seconds(seconds)};
  std::error_code error;
  fs::last_write_time(file, file_clock::from_sys(at), error);
  return !error;
}

// Builds the fixture tree under "res"; false when its times cannot be set.
bool BuildTree(const ScratchDir& scratch) {
  std::int64_t time = kFirstTime;
  for (const FixtureFile& file : Files()) {
    scratch.WriteFile("res\\" + file.name, file.content);
    if (!SetModified(scratch.native("res\\" + file.name), time)) return false;
    time += 2;
  }
  return true;
}

// Packs in UTC for the length of a test. The C library takes the zone from
// TZ; Windows takes it from the system, and wine from the environment wine
// itself started with, so there the test can only check and skip.
class UtcZone {
 public:
  UtcZone() {
    if (const char* tz = std::getenv("TZ")) previous_ = tz;
    had_previous_ = std::getenv("TZ") != nullptr;
    SetZone("UTC0");
  }
  ~UtcZone() {
    if (had_previous_) {
      SetZone(previous_.c_str());
    } else {
      SetZone(nullptr);
    }
  }
  UtcZone(const UtcZone&) = delete;
  UtcZone& operator=(const UtcZone&) = delete;

 private:
  static void SetZone(const char* zone) {
#ifndef _WIN32
    if (zone != nullptr) {
      ::setenv("TZ", zone, 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
#else
    static_cast<void>(zone);
#endif
  }

  std::string previous_;
  bool had_previous_ = false;
};

std::string ReadBinary(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The 8 version bytes follow the 17-byte magic.
constexpr std::size_t kVersionAt = 17;
constexpr std::size_t kVersionSize = 8;

std::int64_t VersionOf(const std::string& pack) {
  std::uint64_t version = 0;
  for (std::size_t i = 0; i < kVersionSize; ++i) {
    const auto byte = static_cast<unsigned char>(pack[kVersionAt + i]);
    version |= static_cast<std::uint64_t>(byte) << (8 * i);
  }
  return static_cast<std::int64_t>(version);
}

std::string WithoutVersion(std::string pack) {
  if (pack.size() >= kVersionAt + kVersionSize) {
    pack.replace(kVersionAt, kVersionSize, kVersionSize, '\0');
  }
  return pack;
}

// The tool's console shows "/" for "\" on POSIX; compare in the tool's form.
std::string ToolForm(std::string text) {
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

std::string PackTree(const ScratchDir& scratch, const std::string& destination) {
  const ToolRun run = RunTool({"res:skip", destination, "quiet"}, scratch.native().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(ToolForm(run.err), ToolForm(Banner()) + destination +
                                   " created successfully\n6 file(s) packed into 1.4KB\n");
  return ReadBinary(scratch.native(destination));
}

TEST(PackParity, TheSameTreeGivesTheReferenceBytes) {
  UtcZone utc;
  if (core::os::UtcOffsetAt(kFirstTime) != 0) {
    GTEST_SKIP() << "local time is not UTC here, and the zone cannot be changed from a test";
  }
  ScratchDir scratch;
  if (!BuildTree(scratch)) GTEST_SKIP() << "file times cannot be set here";

  const std::int64_t before = core::os::Now().seconds;
  // A destination with a space and a non-ASCII name also checks that the
  // arguments reach the tool unchanged.
  const std::string pack = PackTree(scratch, "out dir\\pack-ü.pak");
  const std::int64_t after = core::os::Now().seconds;
  if (const char* out = std::getenv("VORNA_PARITY_PACK_OUT")) {
    std::ofstream(out, std::ios::binary) << pack;
  }

  ASSERT_GE(pack.size(), kVersionAt + kVersionSize);
  EXPECT_GE(VersionOf(pack), before);
  EXPECT_LE(VersionOf(pack), after);
  const std::string reference = ReadBinary(kReference);
  ASSERT_FALSE(reference.empty()) << "missing " << kReference;
  const std::string got = WithoutVersion(pack);
  const std::string expected = WithoutVersion(reference);
  const auto difference = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
  EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size()
                               << ", first difference at byte " << (difference.first - got.begin());
}

TEST(PackParity, UnpackingRestoresTheTreeWithItsNames) {
  ScratchDir scratch;
  for (const FixtureFile& file : Files()) scratch.WriteFile("res\\" + file.name, file.content);
  PackTree(scratch, "res.pak");

  const ToolRun run = RunTool({"res.pak", "copy"}, scratch.native().string());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.err.ends_with("\ndone\n")) << run.err;
  for (const FixtureFile& file : Files()) {
    const std::string copy = "copy\\" + file.name;
    if (file.name.starts_with("skip\\")) {
      EXPECT_FALSE(fs::exists(scratch.native(copy))) << copy;
      continue;
    }
    EXPECT_NE(ToolForm(run.err).find(file.name), std::string::npos) << file.name << " not listed";
    EXPECT_EQ(scratch.ReadFile(copy), file.content) << copy;
  }
}

}  // namespace
}  // namespace vorna::cli