// The C interface's streams, which read one entry in pieces, and its check
// of a whole pack, which reads every entry that way.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "capi/entry_stream.h"
#include "capi/pack_handle.h"
#include "capi/status.h"
#include "core/error.h"
#include "core/io/streams.h"
#include "vorna-pack/vorna_pack.h"

// An entry being read, behind the opaque type of the header.
struct vorna_pack_stream {
  explicit vorna_pack_stream(vorna::capi::EntryStream opened) : content(std::move(opened)) {}

  vorna::capi::EntryStream content;
};

namespace {

using vorna::capi::Guarded;
using vorna::capi::NullArgument;

// vorna_pack_verify reads entries through a buffer of this size.
constexpr std::size_t kVerifyPiece = 64 * 1024;

}  // namespace

vorna_pack_status VORNA_PACK_CALL vorna_pack_stream_open(const vorna_pack* pack, std::size_t index,
                                                         vorna_pack_stream** stream) {
  return Guarded([&] {
    if (!stream) return NullArgument("vorna_pack_stream_open", "stream");
    *stream = nullptr;
    if (!pack) return NullArgument("vorna_pack_stream_open", "pack");
    auto [content, error] = pack->reader.OpenEntry(index);
    if (error) return vorna::capi::Fail(error);
    auto opened = std::make_unique<vorna_pack_stream>(vorna::capi::EntryStream(std::move(content)));
    *stream = opened.release();  // vorna_pack_stream_close takes it back
    return VORNA_PACK_OK;
  });
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_stream_read(vorna_pack_stream* stream, void* buffer,
                                                         std::size_t capacity,
                                                         std::size_t* length) {
  return Guarded([&] {
    if (!length) return NullArgument("vorna_pack_stream_read", "length");
    *length = 0;
    if (!stream) return NullArgument("vorna_pack_stream_read", "stream");
    if (!buffer) return NullArgument("vorna_pack_stream_read", "buffer");
    if (capacity == 0) {
      // An empty piece tells the end, so a read into no room cannot tell
      // anything.
      return vorna::capi::Fail(vorna::core::ERR("vorna_pack_stream_read: capacity is 0",
                                                vorna::core::ErrorCode::invalid_argument));
    }
    auto [count, error] = stream->content.Read(
        vorna::core::MutableByteView(static_cast<std::uint8_t*>(buffer), capacity));
    if (error) return vorna::capi::Fail(error);
    *length = count;
    return VORNA_PACK_OK;
  });
}

void VORNA_PACK_CALL vorna_pack_stream_close(vorna_pack_stream* stream) {
  const std::unique_ptr<vorna_pack_stream> owned(stream);
}

vorna_pack_status VORNA_PACK_CALL vorna_pack_verify(const vorna_pack* pack,
                                                    std::size_t* bad_index) {
  return Guarded([&] {
    if (!pack) return NullArgument("vorna_pack_verify", "pack");
    std::vector<std::uint8_t> piece(kVerifyPiece);
    for (std::size_t i = 0; i < pack->reader.count(); ++i) {
      auto [content, error] = pack->reader.OpenEntry(i);
      if (!error) {
        vorna::capi::EntryStream stream(std::move(content));
        error = vorna::capi::ReadToTheEnd(stream, piece);
      }
      if (error) {
        if (bad_index) *bad_index = i;
        return vorna::capi::Fail(error);
      }
    }
    return VORNA_PACK_OK;
  });
}
