#include "res/zip/zip_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include "support/scratch.h"
#include "res/zip/zip_test_util.h"

// Independent ZIP readers must accept what the writer produces. Each test
// skips when its reader is not installed.

namespace vorna::res::zip {
namespace {

using zip_test::Bytes;
using zip_test::Header;
using zip_test::MemorySink;
using zip_test::SampleData;
using zip_test::View;

// Within single quotes only the quote itself is special to the shell. It closes the string, adds
// an escaped quote and reopens, so a'b becomes 'a'\''b'.
std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool HasCommand(const char* name) {
  return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

// An independent reader, and the command that checks a body with it.
struct ZipReaderTool {
  // Ends the test's name, where GoogleTest does not take spaces or punctuation.
  const char* label;
  const char* program;
  // The quoted path of the archive is appended as the last argument.
  const char* check;
};

void PrintTo(const ZipReaderTool& tool, std::ostream* out) { *out << tool.program; }

class ZipWriterInterop : public testing::TestWithParam<ZipReaderTool> {};

TEST_P(ZipWriterInterop, AcceptsTheBody) {
  const ZipReaderTool& tool = GetParam();
  if (!HasCommand(tool.program)) GTEST_SKIP() << tool.program << " is not installed";

  MemorySink sink;
  ZipWriter writer(sink);
  const Bytes big = SampleData(300000, 5);
  ASSERT_FALSE(writer.AddEntry(Header("\\e.txt")).error);
  ASSERT_FALSE(writer.AddEntry(Header("\\img\\a.png")).error);
  ASSERT_FALSE(writer.Write(big));
  ASSERT_FALSE(writer.AddEntry(Header("a.txt")).error);
  ASSERT_FALSE(writer.Write(View("hello")));
  ASSERT_FALSE(writer.AddEntry(Header("\\caf\xC3\xA9.txt")).error);
  ASSERT_FALSE(writer.Write(View("caf\xC3\xA9")));
  ASSERT_FALSE(writer.Finish());

  test::ScratchDir scratch;
  const std::string zip = scratch.native("body.zip").string();
  std::ofstream(zip, std::ios::binary)
      .write(reinterpret_cast<const char*>(sink.bytes.data()),
             static_cast<std::streamsize>(sink.bytes.size()));
  const std::string command = std::string(tool.check) + " " + ShellQuote(zip) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// Python's testzip returns None when no entry is bad, which the script turns into exit code 0.
// bsdtar extracts to standard output, so it leaves no files behind.
INSTANTIATE_TEST_SUITE_P(
    Readers, ZipWriterInterop,
    testing::Values(
        ZipReaderTool{"python", "python3",
                      "python3 -c 'import sys, zipfile; "
                      "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)'"},
        ZipReaderTool{"unzip", "unzip", "unzip -tq"},
        ZipReaderTool{"sevenzip", "7z", "7z t"},
        ZipReaderTool{"bsdtar", "bsdtar", "bsdtar -xOf"}),
    [](const testing::TestParamInfo<ZipReaderTool>& tool) {
      return std::string(tool.param.label);
    });

}  // namespace
}  // namespace vorna::res::zip