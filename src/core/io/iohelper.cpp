#include "core/io/iohelper.h"

#include <algorithm>
#include <memory>

namespace vorna::core::iohelper {
namespace {

// ReadToEnd asks for at least this much room per read.
constexpr std::size_t kMinReadChunk = 64 * 1024;

}  // namespace

Result<std::int64_t> Copy(IWriter& w, IReader& r) {
  // Only bytes a read delivered are ever written: no need to clear it first.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kCopyBufferSize);
  std::int64_t written = 0;
  for (;;) {
    IoResult read = r.Read(MutableByteView(buffer.get(), kCopyBufferSize));
    if (read.count > 0) {
      IoResult put = w.Write(ByteView(buffer.get(), read.count));
      written += static_cast<std::int64_t>(put.count);
      if (put.error) return {written, std::move(put.error)};
      if (put.count != read.count) return {written, ERR("short write")};
    }
    if (read.error.is_eof()) return {written, {}};
    if (read.error) return {written, std::move(read.error)};
  }
}

Result<std::size_t> Fill(IReader& r, MutableByteView buffer) {
  std::size_t filled = 0;
  while (filled < buffer.size()) {
    IoResult read = r.Read(buffer.subspan(filled));
    filled += read.count;
    if (read.error.is_eof()) break;
    if (read.error) return {filled, std::move(read.error)};
  }
  return {filled, {}};
}

Result<std::vector<std::uint8_t>> ReadToEnd(IReader& r) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    // Room grows with what has arrived, so the buffer at most doubles the
    // data it holds and never trusts a size announced from elsewhere.
    const std::size_t used = bytes.size();
    bytes.resize(used + std::max(kMinReadChunk, used));
    IoResult read = r.Read(MutableByteView(bytes).subspan(used));
    bytes.resize(used + read.count);
    if (read.error.is_eof()) return {std::move(bytes), {}};
    if (read.error) return {std::move(bytes), std::move(read.error)};
  }
}

std::vector<std::uint8_t> ReadAll(IReader& r) {
  auto [bytes, error] = ReadToEnd(r);
  if (error) throw Fault(error.message());
  return std::move(bytes);
}

}  // namespace vorna::core::iohelper