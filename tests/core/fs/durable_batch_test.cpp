#include "core/fs/durable_batch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace vorna::core {
namespace {

using test::ScratchDir;

Replacement Begin(const std::string& path, const std::string& content) {
  auto [replacement, error] = Replacement::Begin(path);
  EXPECT_FALSE(error) << error.message();
  replacement.file().Write({reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
  return std::move(replacement);
}

// "f" and the number, appended: g++ 12 at -O3 takes "f" + text for an
// overlapping copy and warns.
std::string FileName(int i) { return std::string("f").append(std::to_string(i)); }

TEST(DurableBatch, PutsEveryFileInPlaceInOrder) {
  ScratchDir dir;
  DurableBatch batch;
  for (int i = 0; i < 50; ++i) {
    const std::string name = FileName(i);
    EXPECT_FALSE(batch.Add(Begin(dir.path(name), name)));
    // The same path again and again: each file replaces the one before,
    // which may still be held open for the flush of the names.
    EXPECT_FALSE(batch.Add(Begin(dir.path("same"), std::to_string(i))));
  }
  EXPECT_FALSE(batch.Finish());
  for (int i = 0; i < 50; ++i) EXPECT_EQ(dir.ReadFile(FileName(i)), FileName(i));
  EXPECT_EQ(dir.ReadFile("same"), "49");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.native()), {}), 51)
      << "no temporary file left behind";
}

// No name is looked up before the rename: a directory in the way makes the
// rename fail, which then says what opening the path for writing says, and
// nothing after it is named.
TEST(DurableBatch, ADirectoryInTheWayFailsAsOpeningItForWritingDoes) {
  for (const bool with_files : {false, true}) {
    ScratchDir dir;
    DurableBatch batch;
    EXPECT_FALSE(batch.Add(Begin(dir.path("first"), "1")));
    Replacement doomed = Begin(dir.path("target"), "x");
    std::filesystem::create_directories(dir.native("target"));
    if (with_files) dir.WriteFile("target\\inside", "");
    const Error error = batch.Add(std::move(doomed));
    EXPECT_EQ(error, os::IsDirectoryError("open", dir.path("target"))) << error.message();
    EXPECT_EQ(batch.Add(Begin(dir.path("later"), "y")), error);
    EXPECT_EQ(batch.Finish(), error);
    EXPECT_EQ(dir.ReadFile("first"), "1");
    EXPECT_TRUE(std::filesystem::is_directory(dir.native("target")));
    EXPECT_FALSE(std::filesystem::exists(dir.native("later")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.native()), {}), 2)
        << "no temporary file left behind";
  }
}

}  // namespace
}  // namespace vorna::core
