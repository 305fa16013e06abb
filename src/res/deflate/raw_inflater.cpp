#include "res/deflate/raw_inflater.h"

#include <new>

#include "res/deflate/deflate_stream.h"

namespace vorna::res::deflate {

RawInflater::RawInflater() {
  const int code = inflateInit2(&stream_, -MAX_WBITS);
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  if (code != Z_OK) ZlibBroken("inflateInit2", code);
}

RawInflater::~RawInflater() { inflateEnd(&stream_); }

z_stream& RawInflater::Restart(core::ByteView window) {
  if (const int code = inflateReset(&stream_); code != Z_OK) ZlibBroken("inflateReset", code);
  if (!window.empty()) {
    const int code =
        inflateSetDictionary(&stream_, window.data(), static_cast<uInt>(window.size()));
    if (code != Z_OK) ZlibBroken("inflateSetDictionary", code);
  }
  stream_.next_in = nullptr;
  stream_.avail_in = 0;
  return stream_;
}

}  // namespace vorna::res::deflate