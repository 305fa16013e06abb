#pragma once

// The one zlib setting every entry is compressed with: raw Deflate (no zlib
// or gzip wrapper) at level 9, the highest, with memory level 9. Whole-file
// and piecewise compression share it, so a file of one piece gets the same
// bytes either way.

#include <zlib.h>

#include <memory>

namespace vorna::res::deflate {

struct DeflateStreamEnd {
  void operator()(z_stream* stream) const;
};
using DeflateStream = std::unique_ptr<z_stream, DeflateStreamEnd>;

// A fresh stream with that setting. Throws std::bad_alloc when zlib cannot
// allocate its state.
DeflateStream OpenDeflateStream();

// Raises a core::Fault for a zlib failure that correct use cannot cause (a
// damaged stream state).
[[noreturn]] void ZlibBroken(const char* operation, int code);

}  // namespace vorna::res::deflate