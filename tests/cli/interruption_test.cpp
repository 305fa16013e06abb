// Runs of the built binary stopped halfway, the way users and systems stop
// them: the run leaves no temporary file behind, files already in place
// stay, and an earlier pack stays intact.

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/platform/os.h"
#include "res/zip/zip_writer.h"
#include "support/memory_streams.h"
#include "support/pack_file.h"
#include "support/scratch.h"
#include "support/tool_faults.h"
#include "support/tool_runner.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <memory>
#include <optional>

#include "support/vfat_folder.h"
#endif

namespace vorna_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How a test stops the tool: a signal on POSIX; on Windows, which has no
// signals, the tool is ended like a killed process.
struct Stop {
  const char* label;
  int signal;
};

std::vector<Stop> StopsToTest() {
#ifdef _WIN32
  return {{"terminated", 9}};
#else
  // Where files without a name can be made, even a killed run leaves
  // nothing behind.
  const ScratchDir probe_dir;
  auto [probe, error] = core::os::PendingFile::Create(probe_dir.path("probe"));
  const bool unnamed = !error && NamesIn(probe_dir.native()).empty();
  std::vector<Stop> stops = {{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}};
  if (unnamed) stops.push_back({"SIGKILL", SIGKILL});
  return stops;
#endif
}

void ExpectEndedBy(const ToolProcess::Ending& ending, const Stop& stop) {
  EXPECT_TRUE(ending.ended) << stop.label << ": still running";
#ifdef _WIN32
  EXPECT_EQ(ending.exit_code, stop.signal) << stop.label;
#else
  EXPECT_EQ(ending.signal, stop.signal) << stop.label << ": ended with exit code "
                                        << ending.exit_code;
#endif
}

// Whether the tool has begun writing content into a file that has no place
// in `directory` yet: where the system lists a process's open files (Linux),
// one of them lies in `directory` and holds bytes; elsewhere a temporary
// name in `directory` does.
bool WritingInto(const ToolProcess& tool, const fs::path& directory) {
  std::error_code error;
  const std::string prefix = fs::canonical(directory, error).string() + "/";
  if (error) return false;
  for (const ToolProcess::OpenFile& file : tool.OpenFiles()) {
    if (file.target.starts_with(prefix) && file.size > 0) return true;
  }
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with(".vorna-") &&
        fs::file_size(entry.path(), error) > 0 && !error) {
      return true;
    }
  }
  return false;
}

// Whether the tool has listed `line` on its standard error.
bool Listed(const ToolProcess& tool, std::string line) {
  std::string err = tool.err();
  std::replace(err.begin(), err.end(), '/', '\\');
  return err.find(line + "\n") != std::string::npos;
}

// A pack holding a.txt, then big.bin: `gib` GiB of zeros, whose Deflate
// data is one compressed stretch of zeros repeated, so that the pack is
// quick to make and slow to unpack.
void WriteSlowPack(const fs::path& file, int gib) {
  constexpr std::size_t kStretch = 64 << 20;
  const std::vector<std::uint8_t> zeros(kStretch, 0);
  std::vector<std::uint8_t> stretch(compressBound(kStretch));
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = const_cast<Bytef*>(zeros.data());
  z.avail_in = kStretch;
  z.next_out = stretch.data();
  z.avail_out = static_cast<uInt>(stretch.size());
  // A sync flush ends the stretch on a byte boundary without a final block:
  // each copy decodes to the same zeros after any other.
  ASSERT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  stretch.erase(stretch.begin() + (z.next_out - stretch.data()), stretch.end());
  deflateEnd(&z);

  MemoryWriter body;
  res::zip::ZipWriter zip(body);
  ASSERT_FALSE(zip.AddEntry({"\\a.txt", {1700000000, 0}, 0}).error);
  ASSERT_FALSE(zip.Write(std::vector<std::uint8_t>{'a'}));
  ASSERT_FALSE(zip.AddEntry({"\\big.bin", {1700000000, 0}, 0}).error);
  const uLong stretch_crc = crc32_z(0, zeros.data(), kStretch);
  uLong crc = 0;
  const int copies = gib * static_cast<int>((1u << 30) / kStretch);
  for (int i = 0; i < copies; ++i) {
    ASSERT_FALSE(zip.WriteCompressed(stretch));
    crc = crc32_combine(crc, stretch_crc, kStretch);
  }
  const std::uint8_t final_block[] = {0x03, 0x00};
  ASSERT_FALSE(zip.WriteCompressed(final_block));
  ASSERT_FALSE(zip.SetEntryChecksum(static_cast<std::uint32_t>(crc),
                                    std::uint64_t{kStretch} * copies));
  ASSERT_FALSE(zip.Finish());
  WritePackFile(file, body.bytes);
}

TEST(Interruption, AStoppedPackLeavesTheEarlierPackAndNoTemporaryFile) {
  ScratchDir dir;
  dir.WriteFile("res/a.txt", "a");
  // Gigabytes that cost no disk space and keep the packer busy for seconds.
  dir.WriteFile("res/big.bin", "");
  fs::resize_file(dir.native("res/big.bin"), std::uintmax_t{2} << 30);
  dir.WriteFile("packs/out.pak", "an earlier pack");

  for (const Stop& stop : StopsToTest()) {
    ToolProcess tool({"res", "packs\\out.pak"}, dir.native().string());
    // The pack's new file is made before anything is listed.
    ASSERT_TRUE(tool.WaitUntil([&] { return Listed(tool, "\\a.txt"); }, 60s))
        << stop.label << ": " << tool.err();
    tool.Stop(stop.signal);
    ExpectEndedBy(tool.Wait(30s), stop);
    EXPECT_EQ(NamesIn(dir.native("packs")), std::vector<std::string>{"out.pak"}) << stop.label;
    EXPECT_EQ(dir.ReadFile("packs/out.pak"), "an earlier pack") << stop.label;
  }
}

TEST(Interruption, AStoppedUnpackKeepsWhatIsInPlaceAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  WriteSlowPack(dir.native("p.pak"), 2);
  for (const Stop& stop : StopsToTest()) {
    ToolProcess tool({"p.pak", "out"}, dir.native().string());
    // a.txt is listed once it is handed on to be put in place, which may
    // happen on another thread (Windows): the test waits until it is there.
    const bool writing_big = tool.WaitUntil(
        [&] {
          return Listed(tool, "out\\a.txt") && fs::exists(dir.native("out/a.txt")) &&
                 WritingInto(tool, dir.native("out"));
        },
        60s);
    ASSERT_TRUE(writing_big) << stop.label << ": " << tool.err();
    tool.Stop(stop.signal);
    ExpectEndedBy(tool.Wait(30s), stop);
    EXPECT_EQ(NamesIn(dir.native("out")), std::vector<std::string>{"a.txt"}) << stop.label;
    EXPECT_EQ(dir.ReadFile("out/a.txt"), "a") << stop.label;
    fs::remove_all(dir.native("out"));
  }
}

#ifndef _WIN32

// Every signal from outside that ends a process by default, besides SIGINT
// and SIGTERM above: a closed terminal or session, the keyboard's quit,
// other processes, timers and resource limits.
const std::vector<Stop>& SignalsFromOutside() {
  static const std::vector<Stop> signals = {
      {"SIGHUP", SIGHUP},   {"SIGQUIT", SIGQUIT},     {"SIGUSR1", SIGUSR1},
      {"SIGUSR2", SIGUSR2}, {"SIGPOLL", SIGPOLL},     {"SIGPWR", SIGPWR},
      {"SIGALRM", SIGALRM}, {"SIGVTALRM", SIGVTALRM}, {"SIGPROF", SIGPROF},
      {"SIGXCPU", SIGXCPU}, {"SIGXFSZ", SIGXFSZ},     {"SIGRTMIN", SIGRTMIN}};
  return signals;
}

// Some of those dump core by default; the runs here need none.
class NoCoreDumps {
 public:
  NoCoreDumps() {
    ::getrlimit(RLIMIT_CORE, &previous_);
    rlimit none = previous_;
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_CORE, &none);
  }
  ~NoCoreDumps() { ::setrlimit(RLIMIT_CORE, &previous_); }
  NoCoreDumps(const NoCoreDumps&) = delete;
  NoCoreDumps& operator=(const NoCoreDumps&) = delete;

 private:
  rlimit previous_{};
};

// A folder where the tool can make no unnamed file, so that it writes each
// new file under a temporary name: on a FAT file system mounted through
// FUSE, or in a scratch folder with unnamed files refused to the tool by an
// injected fault. The tests take every kind they can have here.
class NamedOnlyFolder {
 public:
  enum class Kind { fat, refused };

  explicit NamedOnlyFolder(Kind kind) : kind_(kind) {
    if (kind == Kind::fat) fat_.emplace();
  }

  // The kinds at hand, and why those missing are.
  static std::vector<Kind> Available(std::string& why_not) {
    std::vector<Kind> kinds;
    if (VfatFolder probe; probe.mounted()) {
      kinds.push_back(Kind::fat);
    } else {
      why_not += probe.why_not() + "; ";
    }
    if (InjectedFaults::Available()) {
      kinds.push_back(Kind::refused);
    } else {
      why_not += "this build's tool cannot be kept from making unnamed files; ";
    }
    return kinds;
  }

  bool ready() const { return kind_ == Kind::refused || fat_->mounted(); }
  std::string label() const { return kind_ == Kind::fat ? "on FAT" : "unnamed files refused"; }

  fs::path native(std::string_view relative) const {
    return kind_ == Kind::fat ? fat_->native(relative) : scratch_.native(relative);
  }
  std::string path(std::string_view relative) const { return ToolPath(native(relative)); }

  std::string ReadFile(std::string_view relative) const {
    std::ifstream in(native(relative), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Starts the tool as a run in this folder needs.
  std::unique_ptr<ToolProcess> Start(const std::vector<std::string>& args,
                                     const std::string& cwd) const {
    std::optional<InjectedFaults> refused;
    if (kind_ == Kind::refused) refused.emplace("no-unnamed-files");
    return std::make_unique<ToolProcess>(args, cwd);
  }

 private:
  Kind kind_;
  std::optional<VfatFolder> fat_;
  ScratchDir scratch_;
};

bool HoldsTemporaryName(const fs::path& directory) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(directory, error)) {
    if (entry.path().filename().string().starts_with(".vorna-")) return true;
  }
  return false;
}

TEST(Interruption, ASignalFromOutsideRemovesThePackWrittenUnderATemporaryName) {
  std::string why_not;
  const std::vector<NamedOnlyFolder::Kind> kinds = NamedOnlyFolder::Available(why_not);
  if (kinds.empty()) GTEST_SKIP() << why_not;
  const NoCoreDumps no_core_dumps;
  ScratchDir dir;
  dir.WriteFile("res/a.txt", "a");
  dir.WriteFile("res/big.bin", "");
  fs::resize_file(dir.native("res/big.bin"), std::uintmax_t{2} << 30);

  for (const NamedOnlyFolder::Kind kind : kinds) {
    const NamedOnlyFolder folder(kind);
    ASSERT_TRUE(folder.ready()) << folder.label();
    fs::create_directories(folder.native("packs"));
    std::ofstream(folder.native("packs/out.pak")) << "an earlier pack";
    for (const Stop& stop : SignalsFromOutside()) {
      const std::string label = folder.label() + ", " + stop.label;
      const std::unique_ptr<ToolProcess> tool =
          folder.Start({"res", folder.path("packs\\out.pak")}, dir.native().string());
      ASSERT_TRUE(tool->WaitUntil(
          [&] { return Listed(*tool, "\\a.txt") && HoldsTemporaryName(folder.native("packs")); },
          60s))
          << label << ": " << tool->err();
      tool->Stop(stop.signal);
      ExpectEndedBy(tool->Wait(30s), stop);
      EXPECT_EQ(NamesIn(folder.native("packs")), std::vector<std::string>{"out.pak"}) << label;
      EXPECT_EQ(folder.ReadFile("packs/out.pak"), "an earlier pack") << label;
    }
  }
}

TEST(Interruption, ASignalFromOutsideRemovesTheFileBeingUnpackedUnderATemporaryName) {
  std::string why_not;
  const std::vector<NamedOnlyFolder::Kind> kinds = NamedOnlyFolder::Available(why_not);
  if (kinds.empty()) GTEST_SKIP() << why_not;
  const NoCoreDumps no_core_dumps;
  ScratchDir dir;
  WriteSlowPack(dir.native("p.pak"), 2);

  for (const NamedOnlyFolder::Kind kind : kinds) {
    const NamedOnlyFolder folder(kind);
    ASSERT_TRUE(folder.ready()) << folder.label();
    for (const Stop& stop : SignalsFromOutside()) {
      const std::string label = folder.label() + ", " + stop.label;
      // A destination of its own for each run: FUSE's FAT cannot remove one.
      const std::string out = std::string("out-") + stop.label;
      const std::unique_ptr<ToolProcess> tool =
          folder.Start({"p.pak", folder.path(out)}, dir.native().string());
      const bool writing_big = tool->WaitUntil(
          [&] {
            return Listed(*tool, folder.path(out + "\\a.txt")) &&
                   fs::exists(folder.native(out + "/a.txt")) &&
                   HoldsTemporaryName(folder.native(out));
          },
          60s);
      ASSERT_TRUE(writing_big) << label << ": " << tool->err();
      tool->Stop(stop.signal);
      ExpectEndedBy(tool->Wait(30s), stop);
      EXPECT_EQ(NamesIn(folder.native(out)), std::vector<std::string>{"a.txt"}) << label;
      EXPECT_EQ(folder.ReadFile(out + "/a.txt"), "a") << label;
    }
  }
}

#endif

}  // namespace
}  // namespace vorna_test
