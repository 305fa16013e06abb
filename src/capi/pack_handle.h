#pragma once

// The open pack behind the header's opaque vorna_pack, and how an opening
// hands one to the caller.

#include <memory>

#include "core/error.h"
#include "core/io/streams.h"
#include "vorna-pack/pack_reader.h"
#include "vorna-pack/vorna_pack.h"

struct vorna_pack {
  // The application's reader when the pack was opened over one; declared
  // before `reader`, which reads through it, so that it goes last.
  std::unique_ptr<vorna::core::IReaderAt> source;
  vorna::PackReader reader;
};

namespace vorna::capi {

// Hands the reader that an opening gave over to the caller as *pack,
// together with the `source` it reads, if the handle must keep that alive;
// or fails with the opening's error.
vorna_pack_status HandOver(core::Result<vorna::PackReader> opened, vorna_pack** pack,
                           std::unique_ptr<core::IReaderAt> source = nullptr);

}  // namespace vorna::capi
