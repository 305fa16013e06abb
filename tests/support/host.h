#pragma once

namespace vorna::test {

// Whether the tests run on Windows, for expectations that differ there.
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

}  // namespace vorna::test
