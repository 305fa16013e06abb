#pragma once

// The text of the calling thread's last failure, which
// vorna_pack_last_error() hands out.

#include <cstddef>
#include <string_view>

namespace vorna::capi {

// The most bytes a thread's text holds, its NUL byte included.
inline constexpr std::size_t kThreadErrorCapacity = 4096;

// Makes `text` this thread's last failure. A text longer than
// kThreadErrorCapacity - 1 bytes is cut at the last UTF-8 character
// boundary that fits.
void SetThreadError(std::string_view text) noexcept;

// This thread's last failure, "" before the first. The text stays valid
// until the next SetThreadError on this thread, or the thread's end.
const char* ThreadError() noexcept;

}  // namespace vorna::capi
