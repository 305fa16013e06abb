#include "core/fs/write_behind.h"

namespace vorna::core {

IoResult WriteBehind::Write(ByteView data) {
  IoResult result = file_.Write(data);
  written_ += static_cast<std::int64_t>(result.count);
  if (written_ - started_ >= kStride) {
    file_.StartWriteback(started_, written_ - started_);
    started_ = written_;
  }
  return result;
}

}  // namespace vorna::core