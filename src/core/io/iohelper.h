#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/error.h"
#include "core/io/streams.h"

// Stream helpers over the shared reader and writer roles.
namespace vorna::core::iohelper {

// Size of the buffer Copy streams through.
inline constexpr std::size_t kCopyBufferSize = 256 * 1024;

// Copies from `r` to `w` until `r` reports its end, through one heap buffer.
// Returns the number of bytes written and the first error met; reaching the
// end of `r` is not an error. Bytes delivered together with an error are
// written before the copy ends.
Result<std::int64_t> Copy(IWriter& w, IReader& r);

// Reads from `r` until `buffer` is full or `r` has ended. Returns the number
// of bytes read and the read error that stopped it, if any; reaching the
// end is not an error.
Result<std::size_t> Fill(IReader& r, MutableByteView buffer);

// Reads `r` to its end. On a read error returns the bytes read so far and
// that error. The buffer grows as data arrives, never ahead of it.
Result<std::vector<std::uint8_t>> ReadToEnd(IReader& r);

// Reads `r` to its end and returns all bytes. A read error raises a
// core::Fault carrying the error's text instead.
std::vector<std::uint8_t> ReadAll(IReader& r);

}  // namespace vorna::core::iohelper