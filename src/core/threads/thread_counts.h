#pragma once

// How many threads compress a pack's entries.

namespace res::pack {

// The number of compression threads: what VORNA_PACK_THREADS asks for
// (core::WorkerThreadsSetting), or else one per processor available to the
// process, at most core::kMaxWorkerThreads.
unsigned CompressionThreads();

}  // namespace res::pack
