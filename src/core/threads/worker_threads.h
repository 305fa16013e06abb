#pragma once

// How many worker threads the tool starts: one setting for every pool.

#include <optional>
#include <string>
#include <string_view>

namespace vorna::core {

// The environment variable that sets the number of worker threads.
inline constexpr const char* kWorkerThreadsVariable = "VORNA_PACK_THREADS";

// More worker threads than this are never started, whatever is asked for.
inline constexpr unsigned kMaxWorkerThreads = 64;

// The count a VORNA_PACK_THREADS value asks for: a whole number from 1,
// decimal digits with nothing around them, capped at kMaxWorkerThreads
// however large. Anything else (empty, zero, negative, signs, spaces,
// fractions) asks for nothing.
std::optional<unsigned> ParseThreadCount(std::string_view text);

// What VORNA_PACK_THREADS asks for, or nothing when it is unset or invalid.
std::optional<unsigned> WorkerThreadsSetting();

// The value of VORNA_PACK_THREADS when it is set to something that asks for
// no count, and is therefore ignored; nothing when it is unset, valid or
// empty (an empty value counts as unset, as shells give one to clear a
// variable).
std::optional<std::string> IgnoredWorkerThreadsSetting();

// How many threads a pool starts for work that `threads` threads do: none
// for one, since the calling thread then does the work itself, so that
// VORNA_PACK_THREADS=1 runs a command on its own thread alone.
unsigned ThreadsToStart(unsigned threads);

}  // namespace vorna::core