#pragma once

// The text of the calling thread's last failure, which
// vorna_pack_last_error() hands out.

#include <string_view>

namespace vorna::capi {

// Makes `text` this thread's last failure. Never throws: when no memory is
// left to keep the text, the failure reads "out of memory" instead.
void SetThreadError(std::string_view text) noexcept;

// This thread's last failure, "" before the first. The text stays valid
// until the next SetThreadError on this thread.
const char* ThreadError() noexcept;

}  // namespace vorna::capi