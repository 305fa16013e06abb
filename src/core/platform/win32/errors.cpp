// Win32 error codes as the tool's errors, in the system's own words.

#include "core/platform/win32/support.h"

namespace vorna::core::os {
namespace {

// The system's text for an error code, without the line break it ends with.
std::string SystemMessage(DWORD code) {
  wchar_t buffer[1024];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return NarrowLenient(text);
}

}  // namespace

Error WinError(std::string_view operation, std::string_view path, DWORD code) {
  return Error::Os(operation, path, SystemMessage(code));
}

Error LastError(std::string_view operation, std::string_view path) {
  return WinError(operation, path, ::GetLastError());
}

}  // namespace vorna::core::os