#pragma once

// The statuses of the C interface: from the library's errors, from the
// caller's mistakes, and from exceptions, which never leave the library.

#include "core/error.h"
#include "res/pack/read/guarded.h"
#include "vorna-pack/vorna_pack.h"

namespace vorna::capi {

// The status that stands for `code`. A fault met inside the library, and an
// error of no known kind, are neither the pack's nor the caller's doing: they
// count as I/O errors, which tell the caller that the pack may be sound and
// that trying again may work, where DAMAGED would have it thrown away.
vorna_pack_status StatusOf(core::ErrorCode code) noexcept;

// Makes `error` this thread's last failure and returns its status.
vorna_pack_status Fail(const core::Error& error) noexcept;

// A caller's mistake: `argument` of `function` is NULL, "FUNCTION:
// ARGUMENT is NULL".
vorna_pack_status NullArgument(const char* function, const char* argument);

// Runs `work`, the body of one function of the interface, which returns its
// status, and turns an exception it meets into "unpack failed" with its
// status, so that none leaves the library.
template <typename Work>
vorna_pack_status Guarded(Work&& work) noexcept {
  auto [status, fault] = res::pack::Guarded<vorna_pack_status>([&] {
    return core::Result<vorna_pack_status>{work(), {}};
  });
  return fault ? Fail(fault) : status;
}

}  // namespace vorna::capi
