#pragma once

// The pack file frame:
//
//   offset          size  field
//   0               17    magic "VORNA-STATIC-PACK", no terminator
//   17              8     version: Unix seconds when packing began (LE int64)
//   25              N     body: a ZIP archive
//   25 + N          8     body_length: N (LE int64)
//
// A well-formed pack is N + 33 bytes long. Every offset is expressed through
// magic_length: the version lies at magic_length, the body at
// magic_length + 8, and the frame adds magic_length + 16 bytes to the body.

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "core/io/streams.h"

namespace vorna::res::pack {

inline constexpr std::string_view pack_magic = "VORNA-STATIC-PACK";

// The length of pack_magic. It holds its value from program start, before
// any start-up step has run.
inline constexpr std::int64_t magic_length = static_cast<std::int64_t>(pack_magic.size());

// The pack library's start-up step, kept for the programs that call it: it
// has nothing left to do, since every value of the library holds from
// program start, and changes nothing.
void Init();

// The version in the frame of the `size` bytes behind `r`, which reads the
// magic, the trailer and the version only. `subject` names the bytes in the
// errors: the path as the caller gave it, or a phrase such as "the data".
// On failure the error is a read error of `r` as it came, or "SUBJECT is
// not a pack: " and the reason, ErrorCode::not_a_pack: "it is shorter than
// a pack's frame", "its magic is wrong", "its trailer does not match its
// size", or "its version is 0", which never denotes a pack. An exception of
// `r` goes through.
core::Result<std::int64_t> ProbeFrame(core::IReaderAt& r, std::int64_t size,
                                      std::string_view subject);

// The version a well-formed pack of `size` bytes read through `r` carries,
// or 0 when `r` is absent, the frame is malformed, a read fails or a fault
// is raised. Reads the magic, the trailer and the version only.
std::int64_t Version(core::IReaderAt* r, std::int64_t size) noexcept;

// Whether a reader that holds `held_version` refuses the pack whose probe
// gave `version`: no error for a newer pack; otherwise "no new contents",
// with ErrorCode::not_a_pack when the probe found no pack (version 0) and
// ErrorCode::not_newer when the version is not greater than the one held.
core::Error HeldVersionRefusal(std::int64_t version, std::int64_t held_version);

}  // namespace vorna::res::pack