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
#include <map>
#include <string>
#include <vector>

#include "core/platform/os.h"
#include "res/zip/zip_test_util.h"
#include "res/zip/zip_writer.h"
#include "support/environment.h"
#include "support/memory_streams.h"
#include "support/pack_file.h"
#include "support/scratch.h"
#include "support/tool_faults.h"
#include "support/tool_runner.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <functional>
#include <memory>
#include <optional>

#include "support/vfat_folder.h"
#endif

namespace vorna::test {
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

// The files the tool is writing directly in `directory`, by path, with
// their sizes: those it holds open there, with a name or none, where the
// system lists them (Linux), and the temporary names there.
std::map<std::string, std::uintmax_t> FilesBeingWrittenIn(const ToolProcess& tool,
                                                          const fs::path& directory) {
  std::map<std::string, std::uintmax_t> files;
  std::error_code error;
  const fs::path place = fs::canonical(directory, error);
  if (error) return files;
  for (const ToolProcess::OpenFile& file : tool.OpenFiles()) {
    if (fs::path(file.target).parent_path() == place) files[file.target] = file.size;
  }
  for (const auto& entry : fs::directory_iterator(place, error)) {
    if (!entry.path().filename().string().starts_with(".vorna-")) continue;
    const std::uintmax_t size = fs::file_size(entry.path(), error);
    files[entry.path().string()] = error ? 0 : size;
  }
  return files;
}

// Whether the tool has begun writing content into a file that has no place
// in `directory` yet.
bool WritingInto(const ToolProcess& tool, const fs::path& directory) {
  for (const auto& [path, size] : FilesBeingWrittenIn(tool, directory)) {
    if (size > 0) return true;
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
// quick to make and slow to unpack; then an entry of kLaterEntrySize bytes
// for each of `later`, by name.
constexpr std::size_t kLaterEntrySize = 512 << 10;
void WriteSlowPack(const fs::path& file, int gib, const std::vector<std::string>& later = {}) {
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
  // The later entries share one content, compressed once.
  std::vector<std::uint8_t> text(kLaterEntrySize);
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<std::uint8_t>('a' + i % 23);
  const std::vector<std::uint8_t> text_deflate = res::zip_test::RawDeflate(text, 9, 8);
  for (const std::string& name : later) {
    ASSERT_FALSE(zip.AddEntry({name, {1700000000, 0}, 0}).error);
    ASSERT_FALSE(zip.WriteCompressed(text_deflate));
    ASSERT_FALSE(zip.SetEntryChecksum(res::zip_test::Crc(text), text.size()));
  }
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

std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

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

  std::string ReadFile(std::string_view relative) const { return ReadWhole(native(relative)); }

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

// The regular files below `root`, hidden ones included, by their paths
// below it, sorted.
std::vector<std::string> FilesBelow(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The entries after big.bin: more bytes than the decoders may hold in
// memory ahead of the writing thread, so that going further ahead means
// going to disk, and many files, every one of which a stop must take away,
// in directories of their own.
constexpr int kLaterDirectories = 8;
constexpr std::size_t kLaterEntries = (40 << 20) / kLaterEntrySize;
std::vector<std::string> LaterEntries() {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kLaterEntries; ++i) {
    names.push_back("\\later" + std::to_string(i % kLaterDirectories) + "\\e" +
                    std::to_string(i) + ".bin");
  }
  return names;
}

// Runs the tool that `start` starts on a pack of a.txt, big.bin and
// LaterEntries() into `out` (natively `out_native`), and stops it with
// `stop` while big.bin is written: once every later entry waits on disk
// for its name, or else once big.bin holds `at_most` bytes, by which time
// a run that takes later entries ahead to disk has taken as many as it
// will. Then only a.txt may be left, whole: no later entry, nothing
// unnamed and no temporary name, whatever directories the run made.
void StopWhileLaterEntriesWait(const std::function<std::unique_ptr<ToolProcess>()>& start,
                               const std::string& out, const fs::path& out_native,
                               std::uintmax_t at_most, const Stop& stop,
                               const std::string& label) {
  const std::unique_ptr<ToolProcess> tool = start();
  const auto later_entries_waiting = [&] {
    std::size_t waiting = 0;
    for (int i = 0; i < kLaterDirectories; ++i) {
      const fs::path later = out_native / ("later" + std::to_string(i));
      if (fs::exists(later)) waiting += FilesBeingWrittenIn(*tool, later).size();
    }
    return waiting;
  };
  const bool in_window = tool->WaitUntil(
      [&] {
        if (!Listed(*tool, out + "\\a.txt") || !fs::exists(out_native / "a.txt")) return false;
        std::uintmax_t big = 0;
        for (const auto& [path, size] : FilesBeingWrittenIn(*tool, out_native)) {
          big = std::max(big, size);
        }
        return big > 0 && (big >= at_most || later_entries_waiting() == kLaterEntries);
      },
      60s);
  ASSERT_TRUE(in_window) << label << ": " << tool->err();
  tool->Stop(stop.signal);
  ExpectEndedBy(tool->Wait(30s), stop);
  EXPECT_EQ(FilesBelow(out_native), std::vector<std::string>{"a.txt"}) << label;
  EXPECT_EQ(ReadWhole(out_native / "a.txt"), "a") << label;
}

// Decoders to spare for the later entries, whatever the machine.
constexpr const char* kDecoders = "3";

TEST(Interruption, AStopWhileLaterEntriesWaitOnDiskLeavesOnlyNamedFiles) {
  const ScopedEnvironmentVariable threads("VORNA_PACK_THREADS", kDecoders);
  ScratchDir dir;
  WriteSlowPack(dir.native("p.pak"), 2, LaterEntries());
  const std::string cwd = dir.native().string();
  for (const Stop& stop : StopsToTest()) {
    const auto start = [&] {
      return std::make_unique<ToolProcess>(std::vector<std::string>{"p.pak", "out"}, cwd);
    };
    StopWhileLaterEntriesWait(start, "out", dir.native("out"), 128 << 20, stop, stop.label);
    fs::remove_all(dir.native("out"));
  }
}

TEST(Interruption, ASignalWhileLaterEntriesWaitUnderTemporaryNamesRemovesThemAll) {
  std::string why_not;
  const std::vector<NamedOnlyFolder::Kind> kinds = NamedOnlyFolder::Available(why_not);
  if (kinds.empty()) GTEST_SKIP() << why_not;
  const ScopedEnvironmentVariable threads("VORNA_PACK_THREADS", kDecoders);
  ScratchDir dir;
  WriteSlowPack(dir.native("p.pak"), 2, LaterEntries());
  const std::string cwd = dir.native().string();
  for (const NamedOnlyFolder::Kind kind : kinds) {
    const NamedOnlyFolder folder(kind);
    ASSERT_TRUE(folder.ready()) << folder.label();
    // The FAT image holds 128 MiB, and files grow slowly there.
    const std::uintmax_t at_most = kind == NamedOnlyFolder::Kind::fat ? 24 << 20 : 128 << 20;
    for (const Stop& stop : {Stop{"SIGINT", SIGINT}, Stop{"SIGTERM", SIGTERM}}) {
      // A destination of its own for each run: FUSE's FAT cannot remove one.
      const std::string out = std::string("out-") + stop.label;
      const auto start = [&] { return folder.Start({"p.pak", folder.path(out)}, cwd); };
      StopWhileLaterEntriesWait(start, folder.path(out), folder.native(out), at_most, stop,
                                folder.label() + ", " + stop.label);
    }
  }
}

#endif

}  // namespace
}  // namespace vorna::test
