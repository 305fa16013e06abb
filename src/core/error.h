#pragma once

// The library's errors inside: the public Error with the library's own
// error kind and its faults.

#include <stdexcept>
#include <string>
#include <utility>

#include "vorna-pack/error.h"

namespace vorna::core {

using vorna::Error;
using vorna::ErrorCode;
using vorna::ErrorTag;
using vorna::Result;

// The library's own error kind: a text that is its own message.
inline Error ERR(std::string message, ErrorCode code = ErrorCode::other) {
  return Error(std::move(message), Error::Kind::err, code);
}

// A fault: an exception raised deep inside the libraries. It is caught only
// at the documented places (the unpacker, the version probe, shutdown).
class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vorna::core
