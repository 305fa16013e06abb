#pragma once

// How many worker threads the tool starts: one setting for every pool.

#include <optional>
#include <string_view>

namespace core {

// The environment variable that sets the number of worker threads.
inline constexpr const char* kWorkerThreadsVariable = "VORNA_PACK_THREADS";

// More worker threads than this are never started, whatever is asked for.
inline constexpr unsigned kMaxWorkerThreads = 64;

// The count a VORNA_PACK_THREADS value asks for: a positive decimal integer
// with nothing around it, capped at kMaxWorkerThreads. Anything else (empty,
// zero, negative, signs, spaces, out of range) asks for nothing.
std::optional<unsigned> ParseThreadCount(std::string_view text);

// What VORNA_PACK_THREADS asks for, or nothing when it is unset or invalid.
std::optional<unsigned> WorkerThreadsSetting();

// The number of threads for work that would use `preferred`: fewer when
// VORNA_PACK_THREADS asks for fewer, never more, and at least one.
unsigned WorkerThreadsAtMost(unsigned preferred);

// How many threads a pool starts for work that `threads` threads do: none
// for one, since the calling thread then does the work itself, so that
// VORNA_PACK_THREADS=1 runs a command on its own thread alone.
unsigned ThreadsToStart(unsigned threads);

}  // namespace core
