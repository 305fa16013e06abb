#pragma once

namespace vorna_test {

// Whether the tests run on Windows, for expectations that differ there.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace vorna_test
