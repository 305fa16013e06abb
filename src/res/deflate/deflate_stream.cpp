#include "res/deflate/deflate_stream.h"

#include <new>
#include <string>

#include "core/error.h"

namespace vorna::res::deflate {
namespace {

constexpr int kLevel = 9;
constexpr int kRawWindowBits = -15;  // negative: no zlib header or trailer
constexpr int kMemLevel = 9;

}  // namespace

void DeflateStreamEnd::operator()(z_stream* stream) const {
  // Needs the struct still alive to free zlib's state behind it.
  deflateEnd(stream);
  delete stream;
}

DeflateStream OpenDeflateStream() {
  // Zeroed, so zlib uses its default allocator; a throw before release() frees just the struct,
  // without deflateEnd.
  auto stream = std::make_unique<z_stream>();
  const int code =
      deflateInit2(stream.get(), kLevel, Z_DEFLATED, kRawWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  if (code != Z_OK) ZlibBroken("deflateInit2", code);
  return DeflateStream(stream.release());
}

void ZlibBroken(const char* operation, int code) {
  throw core::Fault(std::string("zlib ") + operation + " failed with code " + std::to_string(code));
}

}  // namespace vorna::res::deflate