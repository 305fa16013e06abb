// Scale: entry counts around the zip64 threshold, a tree of 100,000 files,
// a 5 GiB entry packed and unpacked in bounded memory, and bounded memory
// with many compression threads. Slow; run by `make test-slow`.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "core/io/little_endian.h"
#include "support/scratch.h"
#include "support/tool_runner.h"

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

// Makes `count` small files spread over folders of 1,000.
void MakeFiles(const ScratchDir& dir, const std::string& root, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string folder = std::string("d").append(std::to_string(i / 1000));
    const fs::path file = dir.native(root) / folder / std::to_string(i);
    // The first number of each thousand makes the folder before its file is opened, since ofstream
    // creates no directories. File 65534 goes to d65/65534.
    if (i % 1000 == 0) fs::create_directories(file.parent_path());
    std::ofstream(file) << i;
  }
}

std::size_t CountFiles(const fs::path& root) {
  std::size_t count = 0;
  // A regular file adds 1 and a directory adds 0, so the folders in the tree do not count.
  for (const auto& entry : fs::recursive_directory_iterator(root)) count += entry.is_regular_file();
  return count;
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The length is compared first: with a shorter text the unsigned subtraction would wrap and
  // compare would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The entry count of the end record and whether zip64 end records precede it.
struct EndRecords {
  std::uint16_t count = 0;
  bool zip64 = false;
};

EndRecords ReadEndRecords(const fs::path& pack) {
  std::ifstream in(pack, std::ios::binary);
  in.seekg(-(8 + 22 + 20), std::ios::end);
  std::uint8_t tail[50];
  in.read(reinterpret_cast<char*>(tail), sizeof tail);
  core::le::Reader locator(ByteView(tail, 20));
  core::le::Reader end(ByteView(tail + 20, 22));
  EndRecords records;
  records.zip64 = locator.U32() == 0x07064B50u;
  end.Skip(8);
  records.count = end.U16();
  return records;
}

// 65535 would fit in 16 bits, but ZIP reserves 0xFFFF to mean that the real count is in the zip64
// record. So 65534 is the largest plain count.
TEST(Scale, Zip64EndRecordsStartAt65535Entries) {
  ScratchDir dir;
  MakeFiles(dir, "many", 65535);
  const std::string cwd = dir.native().string();
  ASSERT_TRUE(EndsWith(RunTool({"many", "all.pak", "quiet"}, cwd).err, "\n"));
  // Takes away the last file made, leaving 65534 for the second pack.
  fs::remove(dir.native("many/d65/65534"));
  RunTool({"many", "fewer.pak", "quiet"}, cwd);

  const EndRecords all = ReadEndRecords(dir.native("all.pak"));
  EXPECT_TRUE(all.zip64);
  EXPECT_EQ(all.count, 0xFFFF);
  const EndRecords fewer = ReadEndRecords(dir.native("fewer.pak"));
  EXPECT_FALSE(fewer.zip64);
  EXPECT_EQ(fewer.count, 65534);

  // The leading newline in the expected ending requires "done" to be a line of its own.
  EXPECT_TRUE(EndsWith(RunTool({"all.pak", "out", "quiet"}, cwd).err, "\ndone\n"));
  EXPECT_EQ(CountFiles(dir.native("out")), 65535u);
}

TEST(Scale, HundredThousandFilesRoundTrip) {
  ScratchDir dir;
  MakeFiles(dir, "tree", 100000);
  const std::string cwd = dir.native().string();
  EXPECT_NE(RunTool({"tree", "tree.pak", "quiet"}, cwd).err.find("100000 file(s) packed"),
            std::string::npos);
  EXPECT_TRUE(EndsWith(RunTool({"tree.pak", "out", "quiet"}, cwd).err, "\ndone\n"));
  EXPECT_EQ(CountFiles(dir.native("out")), 100000u);
  // The last file holds its own number, so this also shows that the content went to the right
  // name.
  std::ifstream last(dir.native("out/d99/99999"));
  std::string content;
  last >> content;
  EXPECT_EQ(content, "99999");
}

TEST(Scale, FiveGibibyteEntryRoundTripsInBoundedMemory) {
  ScratchDir dir;
  // 5368709121 bytes, which no 32-bit size field can hold.
  constexpr std::uintmax_t kSize = (5ull << 30) + 1;
  fs::create_directories(dir.native("src"));
  {
    // The inner scope closes the stream, so "head" is on disk before the file is resized.
    std::ofstream big(dir.native("src/big.bin"), std::ios::binary);
    big << "head";
  }
  fs::resize_file(dir.native("src/big.bin"), kSize);  // sparse zeros after "head"
  {
    // Opening for reading as well as writing keeps the content; an output stream alone would
    // truncate the file.
    std::fstream big(dir.native("src/big.bin"), std::ios::binary | std::ios::in | std::ios::out);
    // The four bytes end exactly at kSize, so the file does not grow.
    big.seekp(static_cast<std::streamoff>(kSize - 4));
    big << "tail";
  }

  const std::string cwd = dir.native().string();
  EXPECT_NE(RunTool({"src", "big.pak", "quiet"}, cwd).err.find("created successfully"),
            std::string::npos);
  EXPECT_TRUE(EndsWith(RunTool({"big.pak", "out", "quiet"}, cwd).err, "\ndone\n"));

  ASSERT_EQ(fs::file_size(dir.native("out/big.bin")), kSize);
  std::ifstream out(dir.native("out/big.bin"), std::ios::binary);
  char head[4], tail[4];
  out.read(head, 4);
  out.seekg(static_cast<std::streamoff>(kSize - 4));
  out.read(tail, 4);
  EXPECT_EQ(std::string(head, 4), "head");
  EXPECT_EQ(std::string(tail, 4), "tail");

  // The largest child run so far, pack or unpack: memory must not follow
  // the entry's size.
  rusage usage{};
  // The peak covers every child this process has waited for, those of earlier tests included. On
  // Linux the unit is KiB, so the limit is 64 MiB.
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak RSS in KiB";
}

// Sets an environment variable for the runs of the tool within a scope.
class ScopedVariable {
 public:
  // The old value is copied because setenv may invalidate the pointer from getenv. The name is
  // kept only as a pointer and must outlive the object.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) previous_ = old;
    ::setenv(name, value, 1);
  }
  ~ScopedVariable() {
    // An empty optional means the variable was not set, which differs from set but empty, so it is
    // removed again.
    if (previous_) {
      ::setenv(name_, previous_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
};

void WriteRandom(const fs::path& file, std::size_t size, std::mt19937& random) {
  std::string data(size, '\0');
  // Keeps the low byte of each number. Random bytes hardly compress, so the packed data stays
  // about as large as the input.
  for (char& c : data) c = static_cast<char>(random());
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(data.data(), static_cast<std::streamsize>(size));
}

TEST(Scale, ManyCompressionThreadsStayInBoundedMemory) {
  ScratchDir dir;
  // A fixed seed gives the same sizes and contents on each run.
  std::mt19937 random(11);
  // Large files fill the pipeline with whole pieces; many small ones keep
  // every worker busy at once.
  for (int i = 0; i < 4; ++i) {
    // Four files of 16 MiB make 64 MiB, as much as the memory limit checked below, so a tool
    // holding them all at once would exceed it.
    WriteRandom(dir.native("tree/big" + std::to_string(i)), 16 << 20, random);
  }
  for (int i = 0; i < 1000; ++i) {
    // Sizes run from 8192 to 73727 bytes.
    WriteRandom(dir.native("tree/small/" + std::to_string(i)), 8192 + random() % 65536, random);
  }
  const std::string cwd = dir.native().string();
  for (const char* threads : {"32", "64"}) {
    // Lives for one pass of the loop, so the earlier value is back before the next count is set.
    const ScopedVariable count("VORNA_PACK_THREADS", threads);
    EXPECT_NE(RunTool({"tree", "tree.pak", "quiet"}, cwd).err.find("1004 file(s) packed"),
              std::string::npos)
        << threads << " threads";
  }
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "peak RSS in KiB";
}

}  // namespace
}  // namespace vorna::test
