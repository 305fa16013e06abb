#include "core/threads/thread_counts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "core/platform/os.h"
#include "core/threads/worker_threads.h"
#include "support/environment.h"

namespace res::pack {
namespace {

TEST(CompressionThreads, IsOnePerProcessorUnlessTheSettingSaysOtherwise) {
  {
    vorna_test::ScopedEnvironmentVariable unset(core::kWorkerThreadsVariable, std::nullopt);
    EXPECT_EQ(CompressionThreads(), std::min(core::os::ProcessorCount(), core::kMaxWorkerThreads));
  }
  // The setting is taken as it stands, also above the processor count.
  for (const unsigned threads : {1u, 3u, 40u}) {
    vorna_test::ScopedEnvironmentVariable setting(core::kWorkerThreadsVariable,
                                                  std::to_string(threads));
    EXPECT_EQ(CompressionThreads(), threads);
  }
}

}  // namespace
}  // namespace res::pack
