#include "res/deflate/deflate_compressor.h"

#include <algorithm>
#include <limits>

namespace vorna::res::deflate {
namespace {

// zlib counts in uInt, 32 bits even where size_t is 64; longer pieces of
// input are fed in slices of this size.
constexpr std::size_t kMaxSlice = std::numeric_limits<uInt>::max();

}  // namespace

DeflateCompressor::DeflateCompressor() : stream_(OpenDeflateStream()), output_(kOutputChunk) {
  stream_->next_out = output_.data();
  stream_->avail_out = static_cast<uInt>(output_.size());
}

void DeflateCompressor::Reset() {
  const int code = deflateReset(stream_.get());
  if (code != Z_OK) ZlibBroken("deflateReset", code);
  stream_->next_out = output_.data();
  stream_->avail_out = static_cast<uInt>(output_.size());
  crc_ = 0;
  bytes_in_ = 0;
}

core::Error DeflateCompressor::Write(core::ByteView data, core::IWriter& out) {
  crc_ = static_cast<std::uint32_t>(crc32_z(crc_, data.data(), data.size()));
  bytes_in_ += data.size();
  while (!data.empty()) {
    const std::size_t slice = std::min(data.size(), kMaxSlice);
    // zlib's interface is not const-correct; deflate only reads next_in.
    stream_->next_in = const_cast<Bytef*>(data.data());
    stream_->avail_in = static_cast<uInt>(slice);
    if (core::Error error = Deflate(Z_NO_FLUSH, out)) return error;
    data = data.subspan(slice);
  }
  return {};
}

core::Error DeflateCompressor::Finish(core::IWriter& out) {
  stream_->next_in = nullptr;
  stream_->avail_in = 0;
  if (core::Error error = Deflate(Z_FINISH, out)) return error;
  return Drain(out);
}

core::Error DeflateCompressor::Deflate(int flush, core::IWriter& out) {
  for (;;) {
    const int code = ::deflate(stream_.get(), flush);
    if (code == Z_STREAM_ERROR) ZlibBroken("deflate", code);
    if (code == Z_STREAM_END) return {};
    if (stream_->avail_out == 0) {
      if (core::Error error = Drain(out)) return error;
    } else if (flush == Z_NO_FLUSH) {
      return {};  // all input taken, output buffer has room: wait for more
    }
  }
}

core::Error DeflateCompressor::Drain(core::IWriter& out) {
  const std::size_t held = output_.size() - stream_->avail_out;
  stream_->next_out = output_.data();
  stream_->avail_out = static_cast<uInt>(output_.size());
  if (held == 0) return {};
  return out.Write(core::ByteView(output_.data(), held)).error;
}

}  // namespace vorna::res::deflate