#include "core/io/buffered_writer.h"

#include <algorithm>
#include <cstring>

namespace vorna::core {

BufferedWriter::BufferedWriter(IWriter& out, std::size_t capacity)
    : out_(out), buffer_(std::max<std::size_t>(capacity, 1)) {}

IoResult BufferedWriter::Write(ByteView data) {
  if (error_) return {0, error_};
  std::size_t taken = 0;
  while (taken < data.size()) {
    // Only an empty buffer may be bypassed, or held bytes would arrive after newer ones. With
    // capacity 4 and 1 byte held, a 10-byte write first fills and flushes 4, then sends 7
    // directly.
    if (used_ == 0 && data.size() - taken >= buffer_.size()) {
      // A piece at least as large as the buffer goes straight through.
      IoResult direct = out_.Write(data.subspan(taken));
      taken += direct.count;
      if (direct.error) {
        error_ = direct.error;
        return {taken, error_};
      }
      continue;
    }
    const std::size_t n = std::min(buffer_.size() - used_, data.size() - taken);
    std::memcpy(buffer_.data() + used_, data.data() + taken, n);
    used_ += n;
    taken += n;
    if (used_ == buffer_.size()) {
      if (Error e = Flush()) return {taken, e};
    }
  }
  return {taken, {}};
}

Error BufferedWriter::Flush() {
  if (error_ || used_ == 0) return error_;
  IoResult result = out_.Write(ByteView(buffer_.data(), used_));
  if (result.error) {
    error_ = result.error;
    return error_;
  }
  used_ = 0;
  return {};
}

}  // namespace vorna::core