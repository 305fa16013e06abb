#include "core/threads/thread_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/platform/os.h"
#include "core/threads/worker_threads.h"
#include "support/environment.h"

namespace vorna::core {
namespace {

TEST(CompressionThreads, IsOnePerProcessorUnlessTheSettingSaysOtherwise) {
  {
    test::ScopedEnvironmentVariable unset(kWorkerThreadsVariable, std::nullopt);
    EXPECT_EQ(CompressionThreads(), std::min(os::ProcessorCount(), kMaxWorkerThreads));
  }
  // The setting is taken as it stands, also above the processor count.
  for (const unsigned threads : {1u, 3u, 40u}) {
    test::ScopedEnvironmentVariable setting(kWorkerThreadsVariable,
                                                  std::to_string(threads));
    EXPECT_EQ(CompressionThreads(), threads);
  }
}

TEST(ThreadCounts, DecodingFollowsCompression) {
  for (const char* setting : {static_cast<const char*>(nullptr), "1", "3", "40"}) {
    test::ScopedEnvironmentVariable variable(
        kWorkerThreadsVariable,
        setting ? std::optional<std::string>(setting) : std::nullopt);
    EXPECT_EQ(DecodingThreads(), CompressionThreads()) << (setting ? setting : "unset");
  }
}

}  // namespace
}  // namespace vorna::core