// A pack path that names no regular file: a named pipe, which a plain open
// waits on until a writer comes, or a device. Every way of opening a pack
// by its path refuses it at once.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "vorna-pack/extract.h"
#include "vorna-pack/pack_reader.h"
#include "res/pack/reuse/previous_pack.h"
#include "support/host.h"
#include "support/scratch.h"

namespace vorna::res::pack {
namespace {

struct NonRegular {
  const char* what;
  std::string path;
};

// The null device, and on POSIX a named pipe without a writer, made in
// `scratch`.
std::vector<NonRegular> NonRegularFiles([[maybe_unused]] const test::ScratchDir& scratch) {
  std::vector<NonRegular> files = {{"the null device", test::kWindows ? "NUL" : "\\dev\\null"}};
#ifndef _WIN32
  EXPECT_EQ(::mkfifo(scratch.native("pipe.pack").c_str(), 0600), 0);
  files.push_back({"a named pipe", scratch.path("pipe.pack")});
#endif
  return files;
}

TEST(NonRegularPack, EveryWayInByPathRefusesItAtOnce) {
  test::ScratchDir scratch;
  for (const NonRegular& file : NonRegularFiles(scratch)) {
    const std::string refusal = "open " + file.path + ": not a regular file";
    const core::Error opened = PackReader::Open(file.path).error;
    EXPECT_EQ(opened.message(), refusal) << file.what;
    EXPECT_EQ(opened.code(), core::ErrorCode::io) << file.what;

    const core::Error probed = PackReader::ProbeVersion(file.path).error;
    EXPECT_EQ(probed.message(), refusal) << file.what;
    EXPECT_EQ(probed.code(), core::ErrorCode::io) << file.what;

    const auto [version, extracted] = Extract(file.path, scratch.path("out"));
    EXPECT_EQ(extracted.message(), refusal) << file.what;
    EXPECT_EQ(extracted.code(), core::ErrorCode::io) << file.what;
    EXPECT_EQ(version, 0) << file.what;
    EXPECT_FALSE(std::filesystem::exists(scratch.native("out"))) << file.what << ": nothing made";

    EXPECT_FALSE(PreviousPack::Open(file.path).is_open()) << file.what;
  }
}

}  // namespace
}  // namespace vorna::res::pack
