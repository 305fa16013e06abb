#pragma once

// The catch-all of the library's entry points: no exception met inside one
// reaches its caller.

#include "core/error.h"
#include "res/pack/format/unpack_failed.h"

namespace vorna::res::pack {

// Runs `call`, which returns a core::Result<T>, and turns an exception it
// meets into "unpack failed" (see UnpackFailed) beside a default T.
template <typename T, typename Call>
core::Result<T> Guarded(Call&& call) noexcept {
  try {
    return call();
  } catch (...) {
    return {T{}, UnpackFailed()};
  }
}

}  // namespace vorna::res::pack
