#include "res/deflate/raw_inflater.h"

#include <algorithm>
#include <new>

#include "res/deflate/deflate_stream.h"

namespace vorna::res::deflate {
namespace {

// zlib counts in 32-bit units; larger spans are passed on over several steps.
constexpr std::size_t kMostPerStep = std::size_t{1} << 30;

// Bits of z_stream::data_type after every call of inflate.
constexpr int kUnusedBits = 63;
constexpr int kInFinalBlock = 64;
constexpr int kAfterBlockEnd = 128;

}  // namespace

RawInflater::RawInflater() {
  // Negative bits mean raw Deflate; MAX_WBITS of 15 gives a window of 2^15 = 32768 bytes.
  const int code = inflateInit2(&stream_, -MAX_WBITS);
  if (code == Z_MEM_ERROR) throw std::bad_alloc();
  if (code != Z_OK) ZlibBroken("inflateInit2", code);
}

RawInflater::~RawInflater() { inflateEnd(&stream_); }

void RawInflater::Restart(core::ByteView window) {
  if (const int code = inflateReset(&stream_); code != Z_OK) ZlibBroken("inflateReset", code);
  if (!window.empty()) {
    const int code =
        inflateSetDictionary(&stream_, window.data(), static_cast<uInt>(window.size()));
    if (code != Z_OK) ZlibBroken("inflateSetDictionary", code);
  }
  input_ = {};
  consumed_ = 0;
}

void RawInflater::Feed(core::ByteView input) { input_ = input; }

InflateStep RawInflater::Inflate(core::MutableByteView out, InflateStop stop) {
  // Without room nothing can move; zlib would also take the missing buffer
  // for a broken stream.
  if (out.empty()) return {InflateStatus::stalled, 0};
  const auto in = static_cast<uInt>(std::min(input_.size(), kMostPerStep));
  const auto room = static_cast<uInt>(std::min(out.size(), kMostPerStep));
  // zlib's interface is not const-correct; inflate only reads next_in.
  stream_.next_in = const_cast<Bytef*>(input_.data());
  stream_.avail_in = in;
  stream_.next_out = out.data();
  stream_.avail_out = room;
  const int code = inflate(&stream_, stop == InflateStop::at_block_end ? Z_BLOCK : Z_NO_FLUSH);
  const std::size_t taken = in - stream_.avail_in;
  input_ = input_.subspan(taken);
  consumed_ += taken;
  const std::size_t produced = room - stream_.avail_out;
  switch (code) {
    case Z_OK:
      return {InflateStatus::progress, produced};
    case Z_STREAM_END:
      return {InflateStatus::end, produced};
    case Z_BUF_ERROR:
      return {InflateStatus::stalled, produced};
    case Z_MEM_ERROR:
      throw std::bad_alloc();
    default:
      return {InflateStatus::corrupt, produced};
  }
}

BlockPosition RawInflater::position() const {
  return {(stream_.data_type & kAfterBlockEnd) != 0, (stream_.data_type & kInFinalBlock) != 0,
          stream_.data_type & kUnusedBits};
}

}  // namespace vorna::res::deflate
