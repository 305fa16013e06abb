// UTF-8 and UTF-16, converted for the W functions and back.

#include "core/platform/win32/support.h"

#include <climits>

namespace vorna::core::os {

// Widens UTF-8 to UTF-16. Strict: fails on bytes that are not UTF-8.
// Lenient: such bytes become U+FFFD.
bool Widen(std::string_view utf8, std::wstring& wide, bool strict) {
  wide.clear();
  if (utf8.empty()) return true;
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), needed) ==
         needed;
}

std::wstring WidenLenient(std::string_view utf8) {
  std::wstring wide;
  Widen(utf8, wide, false);
  return wide;
}

// Narrows UTF-16 to UTF-8. Strict: fails on unpaired surrogates, which no
// UTF-8 text can hold. Lenient: they become U+FFFD.
bool Narrow(std::wstring_view wide, std::string& utf8, bool strict) {
  utf8.clear();
  if (wide.empty()) return true;
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  utf8.resize(static_cast<std::size_t>(needed));
  return ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, utf8.data(), needed, nullptr,
                               nullptr) == needed;
}

std::string NarrowLenient(std::wstring_view wide) {
  std::string utf8;
  Narrow(wide, utf8, false);
  return utf8;
}

}  // namespace vorna::core::os