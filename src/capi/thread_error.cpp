#include "capi/thread_error.h"

#include <string>

namespace vorna::capi {
namespace {

// Each thread's own text, so that threads that fail at once keep theirs.
thread_local std::string stored_text;
// What ThreadError() gives: the stored text, or a constant one.
thread_local const char* current_text = "";

}  // namespace

void SetThreadError(std::string_view text) noexcept {
  try {
    stored_text.assign(text);
    current_text = stored_text.c_str();
  } catch (...) {
    current_text = "out of memory";
  }
}

const char* ThreadError() noexcept { return current_text; }

}  // namespace vorna::capi