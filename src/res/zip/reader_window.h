#pragma once

#include <cstdint>

#include "core/io/streams.h"

namespace vorna::res::zip {

// A read-only view of `length` bytes of `source` starting at `start`.
// Offsets are relative to `start`. A read that reaches past the end delivers
// the bytes inside the view and reports Error::Eof(). Keeps a reference to
// `source`, which must outlive the view.
class ReaderWindow final : public core::IReaderAt {
 public:
  ReaderWindow() = default;
  ReaderWindow(core::IReaderAt& source, std::int64_t start, std::int64_t length);

  std::int64_t size() const { return length_; }
  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override;

 private:
  core::IReaderAt* source_ = nullptr;
  std::int64_t start_ = 0;
  std::int64_t length_ = 0;
};

}  // namespace vorna::res::zip