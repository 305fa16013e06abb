#pragma once

// The ZIP reader's error texts. The unpack command prints them as they are,
// so the directory reader and the entry streams build them in one place.

#include <cstdint>
#include <string>

#include "core/error.h"

namespace res::zip {

inline core::Error NotValid() { return core::Error("zip: not a valid zip file"); }
inline core::Error UnexpectedEof() { return core::Error("unexpected EOF"); }
inline core::Error ChecksumError() { return core::Error("zip: checksum error"); }
inline core::Error UnsupportedMethod() { return core::Error("zip: unsupported compression algorithm"); }

// Deflate data that zlib rejects; `consumed` counts the compressed bytes
// handed to it so far.
inline core::Error CorruptDeflate(std::uint64_t consumed) {
  return core::Error("flate: corrupt input before offset " + std::to_string(consumed));
}

}  // namespace res::zip
