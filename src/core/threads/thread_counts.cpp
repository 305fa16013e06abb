#include "core/threads/thread_counts.h"

#include <algorithm>

#include "core/platform/os.h"
#include "core/threads/worker_threads.h"

namespace vorna::core {
unsigned CompressionThreads() {
  // A setting wins even above the processor count: 16 on 4 processors gives 16.
  return WorkerThreadsSetting().value_or(std::min(os::ProcessorCount(), kMaxWorkerThreads));
}

unsigned DecodingThreads() { return CompressionThreads(); }

}  // namespace vorna::core