#pragma once

// A pack that the application reads itself, through its vorna_pack_read_at.

#include <cstdint>

#include "core/io/streams.h"
#include "vorna-pack/vorna_pack.h"

namespace vorna::capi {

// Reads the `size` bytes that `read_at` serves with `context`. A read that
// runs past the end delivers the bytes there are and reports Error::Eof(),
// as a file does; `read_at` is asked only for bytes inside the size, and
// never for none. Keeps no position, so reads from several threads at once
// are safe as far as `read_at` allows them.
class CallbackReaderAt final : public core::IReaderAt {
 public:
  CallbackReaderAt(vorna_pack_read_at read_at, void* context, std::int64_t size)
      : read_at_(read_at), context_(context), size_(size) {}

  core::IoResult ReadAt(core::MutableByteView buffer, std::int64_t offset) override;

 private:
  vorna_pack_read_at read_at_;
  void* context_;
  std::int64_t size_;
};

}  // namespace vorna::capi
