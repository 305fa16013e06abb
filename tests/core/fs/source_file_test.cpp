#include "core/fs/source_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/io/iohelper.h"
#include "support/host.h"
#include "support/scratch.h"

namespace vorna::core {
namespace {

struct OffsetCase {
  std::uint64_t offset;
  std::string rest;  // what the file delivers from there
  std::string error;
};

TEST(SourceFile, ReadsFromAnOffsetAndTakesAFileShorterThanItForOneThatShrank) {
  test::ScratchDir dir;
  dir.WriteFile("f", "0123456789");
  const std::string path = dir.path("f");
  const OffsetCase cases[] = {
      {0, "0123456789", ""},
      {4, "456789", ""},
      {10, "", ""},
      {11, "", "read " + path + ": file shrank while it was read"},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.offset);
    auto [file, error] = SourceFile::Open(path, c.offset);
    EXPECT_EQ(error.message(), c.error);
    if (error) continue;
    auto [rest, read_error] = core::iohelper::ReadToEnd(file);
    EXPECT_FALSE(read_error);
    EXPECT_EQ(std::string(rest.begin(), rest.end()), c.rest);
  }
}

TEST(SourceFile, RefusesWhatIsNoRegularFile) {
  // A device reads as an empty file, and a named pipe would wait for a
  // writer: neither is a file of the tree.
  const std::string device = test::kWindows ? "NUL" : "\\dev\\null";
  EXPECT_EQ(SourceFile::Open(device).error.message(), "open " + device + ": not a regular file");
}

}  // namespace
}  // namespace vorna::core