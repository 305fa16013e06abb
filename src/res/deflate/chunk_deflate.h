#pragma once

// Compresses a file's data in independent pieces that join into one raw
// Deflate stream, so that the pieces can be compressed on different threads.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/io/streams.h"

namespace vorna::res::deflate {

// Size of the pieces a file's data is cut into. A file of at most this many
// bytes is one piece and is compressed exactly as DeflateCompressor would.
inline constexpr std::size_t kChunkSize = 1024 * 1024;

// The Deflate window: a piece may refer back this far into the data before it.
inline constexpr std::size_t kDictionarySize = 32 * 1024;

// A compressed piece and the CRC-32 of its uncompressed bytes.
struct DeflatedChunk {
  std::vector<std::uint8_t> bytes;
  std::uint32_t crc = 0;
  std::uint64_t input_size = 0;
};

// The output room DeflateChunk needs for a piece of `input_size` bytes:
// zlib's bound for the setting, and the few bytes a sync flush adds.
std::size_t DeflatedRoom(std::size_t input_size);

// Compresses `input` as raw Deflate at level 9 (the settings of
// DeflateCompressor), with `dictionary` (the up to kDictionarySize bytes of
// data just before `input`; empty for the first piece) preset as history.
//
// The output is written into `output`, grown to DeflatedRoom(input.size())
// when it is smaller, and cut to the compressed size; its storage becomes
// the chunk's. A caller that compresses on worker threads passes a buffer
// made on its own thread, so that large buffers come from one place of the
// allocator and are freed back there, instead of collecting in a pool of
// every worker.
//
// A piece that is not the last ends with a sync flush: its output ends on a
// byte boundary without a final block, so the next piece's output can follow
// it directly. The last piece ends the stream with the final block. The
// outputs of all pieces of a file, in order, form one raw Deflate stream of
// the whole data.
//
// The zlib streams are shared by all threads of the process and kept for
// reuse. At most 32 exist, a few hundred KiB each, so memory stays bounded
// however many threads compress: a call beyond that many at once waits
// until one is done.
//
// Throws std::bad_alloc when zlib cannot allocate its state, core::Fault on
// a zlib failure that correct use cannot cause.
DeflatedChunk DeflateChunk(core::ByteView input, core::ByteView dictionary, bool is_last,
                           std::vector<std::uint8_t> output = {});

// The CRC-32 of two pieces of data one after the other, from the CRC-32 of
// each and the length of the second.
std::uint32_t CombineCrc(std::uint32_t first, std::uint32_t second, std::uint64_t second_size);

}  // namespace vorna::res::deflate