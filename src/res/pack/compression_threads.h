#pragma once

// How many threads compress a pack's entries.

#include <optional>
#include <string_view>

namespace res::pack {

// The environment variable that overrides the number of compression threads.
inline constexpr const char* kThreadsVariable = "VORNA_PACK_THREADS";

// More threads than this are never started, whatever is asked for.
inline constexpr unsigned kMaxCompressionThreads = 64;

// The count a VORNA_PACK_THREADS value asks for: a positive decimal integer
// with nothing around it, capped at kMaxCompressionThreads. Anything else
// (empty, zero, negative, signs, spaces, out of range) asks for nothing.
std::optional<unsigned> ParseThreadCount(std::string_view text);

// The number of compression threads: what VORNA_PACK_THREADS asks for, or
// else one per processor available to the process.
unsigned CompressionThreads();

}  // namespace res::pack
