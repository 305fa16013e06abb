#pragma once

// The ZIP reader's error texts. The unpack command prints them as they are,
// so the directory reader and the entry streams build them in one place.
// Each tells of a damaged archive: its code is ErrorCode::damaged.

#include <cstdint>
#include <string>
#include <utility>

#include "core/error.h"

namespace vorna::res::zip {

inline core::Error Damaged(std::string message) {
  return core::Error(std::move(message), core::Error::Kind::other, core::ErrorCode::damaged);
}
inline core::Error Damaged(const core::ErrorTag& tag, std::string message) {
  return core::Error(tag, std::move(message), core::Error::Kind::other, core::ErrorCode::damaged);
}

// What NotValid() and UnexpectedEof() carry: where the central directory
// ends, the reader tells its own verdicts from its source's errors by them.
inline constexpr core::ErrorTag kNotValidTag{};
inline constexpr core::ErrorTag kUnexpectedEofTag{};

inline core::Error NotValid() { return Damaged(kNotValidTag, "zip: not a valid zip file"); }
inline core::Error UnexpectedEof() { return Damaged(kUnexpectedEofTag, "unexpected EOF"); }
inline core::Error ChecksumError() { return Damaged("zip: checksum error"); }
inline core::Error UnsupportedMethod() { return Damaged("zip: unsupported compression algorithm"); }

// A record the archive points to that does not lie wholly inside it: the
// text a short read gives, but a damaged archive rather than the end of a
// stream.
inline core::Error RecordOutside() { return Damaged("EOF"); }

// Deflate data that zlib rejects; `consumed` counts the compressed bytes
// handed to it so far.
inline core::Error CorruptDeflate(std::uint64_t consumed) {
  return Damaged("flate: corrupt input before offset " + std::to_string(consumed));
}

}  // namespace vorna::res::zip