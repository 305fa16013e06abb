// libFuzzer entry for the reading side. Every input is tried twice: as a
// whole pack file through PackReader, every entry read whole, and as a bare
// ZIP body through the reader, each entry streamed to its end in small
// pieces. Any crash, sanitizer report, hang or oversized allocation is a
// finding; error results are not.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/io/streams.h"
#include "res/pack/format/frame.h"
#include "vorna-pack/pack_reader.h"
#include "res/zip/zip_reader.h"

namespace {

// The fuzzer's input as a random-access source.
class InputSource final : public vorna::core::IReaderAt {
 public:
  explicit InputSource(vorna::core::ByteView bytes) : bytes_(bytes) {}

  vorna::core::IoResult ReadAt(vorna::core::MutableByteView buffer, std::int64_t offset) override {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_.size()) {
      return {0, vorna::core::Error::Eof()};
    }
    const auto at = static_cast<std::size_t>(offset);
    const std::size_t n = std::min(buffer.size(), bytes_.size() - at);
    if (n > 0) std::memcpy(buffer.data(), bytes_.data() + at, n);
    return {n, n < buffer.size() ? vorna::core::Error::Eof() : vorna::core::Error()};
  }

 private:
  vorna::core::ByteView bytes_;
};

void ReadBody(vorna::core::IReaderAt& source, std::int64_t size) {
  auto [reader, error] = vorna::res::zip::ZipReader::Open(source, size);
  if (error) return;
  std::array<std::uint8_t, 1000> piece{};
  for (std::size_t i = 0; i < reader.count(); ++i) {
    auto [stream, open_error] = reader.OpenEntry(i);
    if (open_error) continue;
    // Ends on Eof or any error; a stream that never ends is a hang.
    while (!stream->Read(piece).error) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vorna::res::pack::Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  InputSource input(vorna::core::ByteView(data, size));
  const auto length = static_cast<std::int64_t>(size);
  // Any outcome but a crash or a leak is fine here: errors are not looked at.
  auto [pack, error] = vorna::PackReader::Open(input, length);
  for (std::size_t i = 0; !error && i < pack.count(); ++i) static_cast<void>(pack.Read(i));
  ReadBody(input, length);
  return 0;
}
