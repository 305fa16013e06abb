#include "capi/callback_reader.h"

#include <algorithm>
#include <string>

namespace vorna::capi {

core::IoResult CallbackReaderAt::ReadAt(core::MutableByteView buffer, std::int64_t offset) {
  if (offset < 0 || offset > size_) return {0, core::Error::Eof()};
  const std::size_t length = static_cast<std::size_t>(
      std::min<std::uint64_t>(buffer.size(), static_cast<std::uint64_t>(size_ - offset)));
  if (length > 0 &&
      read_at_(context_, static_cast<std::uint64_t>(offset), buffer.data(), length) != 0) {
    return {0, core::ERR("read " + std::to_string(length) + " bytes at " + std::to_string(offset) +
                             ": the application's reader failed",
                         core::ErrorCode::io)};
  }
  return {length, length < buffer.size() ? core::Error::Eof() : core::Error()};
}

}  // namespace vorna::capi
