#include "capi/thread_error.h"

#include <cstring>

namespace vorna::capi {
namespace {

// Each thread's own text, so that threads that fail at once keep theirs. A
// plain array, never allocated and with nothing to destroy: a thread_local
// object with a destructor may see that destructor run after the MinGW
// runtime has freed the thread's storage, where this one is merely freed.
thread_local char thread_text[kThreadErrorCapacity];

// Whether `byte` continues a UTF-8 sequence rather than beginning one.
bool ContinuesACharacter(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

}  // namespace

void SetThreadError(std::string_view text) noexcept {
  std::size_t length = text.size();
  if (length >= kThreadErrorCapacity) {
    length = kThreadErrorCapacity - 1;
    // Step back to the first byte of the character that would be cut.
    while (length > 0 && ContinuesACharacter(text[length])) --length;
  }
  if (length > 0) std::memcpy(thread_text, text.data(), length);
  thread_text[length] = '\0';
}

const char* ThreadError() noexcept { return thread_text; }

}  // namespace vorna::capi
