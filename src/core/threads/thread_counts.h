#pragma once

// How many threads each kind of work uses: the one place that decides.
// VORNA_PACK_THREADS (core/threads/worker_threads.h) sets them all.

namespace vorna::core {

// Threads that compress a pack's entries: what VORNA_PACK_THREADS asks for
// (WorkerThreadsSetting), or else one per processor available to the
// process, at most kMaxWorkerThreads.
unsigned CompressionThreads();

// Threads that decode a pack's entries while unpacking: as many as
// compress, since decoding keeps the processors busy just the same.
unsigned DecodingThreads();

}  // namespace vorna::core