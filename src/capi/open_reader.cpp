// The C interface's opening of a pack that the application reads itself.

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "capi/callback_reader.h"
#include "capi/pack_handle.h"
#include "capi/status.h"
#include "core/error.h"
#include "vorna-pack/pack_reader.h"
#include "vorna-pack/vorna_pack.h"

vorna_pack_status VORNA_PACK_CALL vorna_pack_open_reader(vorna_pack_read_at read_at, void* context,
                                                         std::uint64_t size,
                                                         std::int64_t held_version,
                                                         vorna_pack** pack) {
  return vorna::capi::Guarded([&] {
    using vorna::capi::NullArgument;
    if (!pack) return NullArgument("vorna_pack_open_reader", "pack");
    *pack = nullptr;
    if (!read_at) return NullArgument("vorna_pack_open_reader", "read_at");
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return vorna::capi::Fail(vorna::core::ERR(
          "vorna_pack_open_reader: the size " + std::to_string(size) + " is above INT64_MAX",
          vorna::core::ErrorCode::invalid_argument));
    }
    const auto signed_size = static_cast<std::int64_t>(size);
    auto source = std::make_unique<vorna::capi::CallbackReaderAt>(read_at, context, signed_size);
    auto opened = vorna::PackReader::Open(*source, signed_size, held_version);
    return vorna::capi::HandOver(std::move(opened), pack, std::move(source));
  });
}
