#include "capi/entry_stream.h"

#include <utility>

namespace vorna::capi {

EntryStream::EntryStream(std::unique_ptr<core::IReader> content) : content_(std::move(content)) {}

core::Result<std::size_t> EntryStream::Read(core::MutableByteView buffer) {
  if (failure_) return {0, failure_};
  if (ended_) return {0, {}};
  // A content stream given room delivers bytes, ends or fails; a read that
  // does none of these is asked again, so that an empty piece means the end.
  for (;;) {
    core::IoResult read = content_->Read(buffer);
    if (read.error.is_eof()) {
      ended_ = true;
      return {read.count, {}};
    }
    if (read.error) {
      failure_ = std::move(read.error);
      return {0, failure_};
    }
    if (read.count > 0) return {read.count, {}};
  }
}

core::Error ReadToTheEnd(EntryStream& content, core::MutableByteView piece) {
  for (;;) {
    auto [count, error] = content.Read(piece);
    if (error) return std::move(error);
    if (count == 0) return {};
  }
}

}  // namespace vorna::capi
