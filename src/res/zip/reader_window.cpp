#include "res/zip/reader_window.h"

#include <algorithm>
#include <limits>

namespace vorna::res::zip {
namespace {

constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

}  // namespace

// start_ is declared before length_, so it is already clamped when length_ uses it, and start_ +
// length_ cannot overflow.
ReaderWindow::ReaderWindow(core::IReaderAt& source, std::int64_t start, std::int64_t length)
    : source_(&source),
      start_(std::max<std::int64_t>(start, 0)),
      length_(std::clamp<std::int64_t>(length, 0, kInt64Max - start_)) {}

core::IoResult ReaderWindow::ReadAt(core::MutableByteView buffer, std::int64_t offset) {
  if (offset < 0 || offset > length_) return {0, core::Error::Eof()};
  const auto available = static_cast<std::uint64_t>(length_ - offset);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), available));
  // A default-constructed window has length 0, so its null source_ is never reached.
  if (n > 0) {
    core::IoResult read = source_->ReadAt(buffer.first(n), start_ + offset);
    if (read.error || n == buffer.size()) return read;
  }
  // With length_ 10, offset 8 and a 4-byte buffer, a successful source read ends here as {2, Eof}.
  return {n, n < buffer.size() ? core::Error::Eof() : core::Error()};
}

}  // namespace vorna::res::zip