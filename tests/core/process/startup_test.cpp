#include "core/process/startup.h"

#include <gtest/gtest.h>

namespace vorna::core {
namespace {

TEST(ExecutableDirectory, UsesForwardSlashRulesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"/tmp/build/tool", "/tmp/build"},
      {"/tmp/tool", "/tmp"},
      {"/tool", "/"},
      {"/usr//local/./bin/../bin/tool", "/usr/local/bin"},
      {"build/tool", "build"},
      {"tool", "."},
      // A Windows path holds no "/", so its directory is the current one.
      {"C:\\tools\\vorna-pack.exe", "."},
      {"", "."},
  };
  for (const auto& [exe, dir] : cases) EXPECT_EQ(ExecutableDirectory(exe), dir) << exe;
}

// The slash belongs to each prefix, so "/tmp/" matches but "/tmp" and "/temporary" do not. Case
// counts, and a match further in, as in "/data/tmp/x", is no match.
TEST(IsTemporaryLocation, MatchesTheThreePrefixesExactly) {
  const std::pair<const char*, bool> cases[] = {
      {"/tmp/build", true},  {"/temp/x", true},     {"/private/var", true},
      {"/tmp", false},       {"/tmp/", true},       {"/TMP/build", false},
      {"/temporary", false}, {"/private", false},   {".", false},
      {"", false},           {"/data/tmp/x", false}, {"/var/tmp/x", false},
  };
  for (const auto& [dir, temporary] : cases) EXPECT_EQ(IsTemporaryLocation(dir), temporary) << dir;
}

}  // namespace
}  // namespace vorna::core