#pragma once

// The error of an entry index past a pack's entries, which every call that
// takes an index gives alike.

#include <cstddef>
#include <string>

#include "core/error.h"

namespace vorna::res::pack {

// "no entry INDEX: the pack has COUNT", ErrorCode::invalid_argument.
inline core::Error IndexOutOfRange(std::size_t index, std::size_t count) {
  return core::ERR("no entry " + std::to_string(index) + ": the pack has " + std::to_string(count),
                   core::ErrorCode::invalid_argument);
}

}  // namespace vorna::res::pack
