#pragma once

// Turning the library's errors into the C interface's statuses.

#include "core/error.h"
#include "vorna-pack/vorna_pack.h"

namespace vorna::capi {

// The status that stands for `code`. A fault met inside the library, and an
// error of no known kind, are neither the pack's nor the caller's doing: they
// count as I/O errors, which tell the caller that the pack may be sound and
// that trying again may work, where DAMAGED would have it thrown away.
vorna_pack_status StatusOf(core::ErrorCode code) noexcept;

// Makes `error` this thread's last failure and returns its status.
vorna_pack_status Fail(const core::Error& error) noexcept;

}  // namespace vorna::capi