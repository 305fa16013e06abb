#pragma once

#include <cstdint>

#include "core/io/streams.h"
#include "core/platform/os.h"

namespace vorna::core {

// Writes a new file from its start and, after every kStride bytes, asks the
// system to start writing them to storage (os::File::StartWriteback), so
// that the disk works while the rest is still being produced and a later
// flush of the whole file system has little left to do.
class WriteBehind final : public IWriter {
 public:
  static constexpr std::int64_t kStride = 8 * 1024 * 1024;

  // `file` is written at its current position, which is its start.
  explicit WriteBehind(os::File& file) : file_(file) {}

  IoResult Write(ByteView data) override;

 private:
  os::File& file_;
  std::int64_t written_ = 0;  // bytes written so far
  std::int64_t started_ = 0;  // bytes whose writeback has been started
};

}  // namespace vorna::core