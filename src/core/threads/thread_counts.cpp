#include "core/threads/thread_counts.h"

#include <algorithm>

#include "core/platform/os.h"
#include "core/threads/worker_threads.h"

namespace res::pack {

unsigned CompressionThreads() {
  return core::WorkerThreadsSetting().value_or(
      std::min(core::os::ProcessorCount(), core::kMaxWorkerThreads));
}

}  // namespace res::pack
