#pragma once

#include <new>

#include "core/error.h"

namespace vorna::res::pack {

// "unpack failed": the error of an exception met while a pack is read, which
// the reading calls catch so that no exception reaches their callers. Call
// it inside a catch block; its code is ErrorCode::out_of_memory for
// std::bad_alloc and ErrorCode::fault for anything else.
inline core::Error UnpackFailed() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return core::ERR("unpack failed", core::ErrorCode::out_of_memory);
  } catch (...) {
    return core::ERR("unpack failed", core::ErrorCode::fault);
  }
}

}  // namespace vorna::res::pack