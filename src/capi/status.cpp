#include "capi/status.h"

#include <string>

#include "capi/thread_error.h"

namespace vorna::capi {

vorna_pack_status StatusOf(core::ErrorCode code) noexcept {
  switch (code) {
    case core::ErrorCode::none:
      return VORNA_PACK_OK;
    case core::ErrorCode::not_newer:
      return VORNA_PACK_NO_NEW_CONTENTS;
    case core::ErrorCode::not_a_pack:
      return VORNA_PACK_NOT_A_PACK;
    case core::ErrorCode::damaged:
      return VORNA_PACK_DAMAGED;
    case core::ErrorCode::io:
    case core::ErrorCode::fault:
    case core::ErrorCode::other:
      return VORNA_PACK_IO_ERROR;
    case core::ErrorCode::not_found:
      return VORNA_PACK_NOT_FOUND;
    case core::ErrorCode::invalid_argument:
      return VORNA_PACK_INVALID_ARGUMENT;
    case core::ErrorCode::out_of_memory:
      return VORNA_PACK_OUT_OF_MEMORY;
  }
  // The switch has no default, so a value outside the listed codes falls through to here and
  // counts as an I/O error.
  return VORNA_PACK_IO_ERROR;
}

vorna_pack_status Fail(const core::Error& error) noexcept {
  SetThreadError(error.message());
  return StatusOf(error.code());
}

vorna_pack_status NullArgument(const char* function, const char* argument) {
  return Fail(core::ERR(std::string(function) + ": " + argument + " is NULL",
                        core::ErrorCode::invalid_argument));
}

}  // namespace vorna::capi