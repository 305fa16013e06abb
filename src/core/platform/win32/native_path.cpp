// Tool paths in the UTF-16 form the system takes, long ones included.

#include "core/platform/win32/support.h"

#include <algorithm>

#include "core/platform/path.h"

namespace vorna::core::os {
namespace {

// Paths this long reach past MAX_PATH for some calls (CreateDirectoryW
// leaves room for an 8.3 name), so they take the \\?\ form.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The \\?\ form of a long absolute path. That form bypasses the system's
// own normalisation, so the path is cleaned here first.
std::wstring LongForm(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  const std::string clean = path::Clean(slashed);
  if (clean.size() >= 3 && clean[1] == ':' && clean[2] == '\\') {
    return L"\\\\?\\" + WidenLenient(clean);
  }
  if (path::VolumeLength(clean) > 2 && clean.starts_with("\\\\")) {
    return L"\\\\?\\UNC\\" + WidenLenient(std::string_view(clean).substr(2));
  }
  return WidenLenient(path);
}

// A relative path whose full form reaches past MAX_PATH, such as a 255-byte
// name below the working directory, takes the \\?\ form of its full path,
// which the system has cleaned; other relative paths stay as they are.
std::wstring LongRelativeForm(std::wstring native) {
  if (native.empty()) return native;
  wchar_t buffer[kLongPath];
  DWORD length = ::GetFullPathNameW(native.c_str(), kLongPath, buffer, nullptr);
  if (length == 0 || length < kLongPath) return native;  // short enough, or no full form
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(native.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return native;
  full.resize(length);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\?\\") &&
      !full.starts_with(L"\\\\.\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return native;
}

}  // namespace

// The UTF-16 form of a tool path, or an error for a path Windows cannot take.
Error ToNative(std::string_view operation, std::string_view path, std::wstring& native) {
  if (path.find('\0') != std::string_view::npos) {
    return Error::Os(operation, path, "path holds a NUL byte");
  }
  if (!Widen(path, native, true)) return Error::Os(operation, path, "path is not valid UTF-8");
  const bool drive_absolute = path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
  const bool unc = path.starts_with("\\\\") && !path.starts_with("\\\\?\\") &&
                   !path.starts_with("\\\\.\\");
  if (drive_absolute || unc) {
    if (native.size() >= kLongPath) native = LongForm(path);
  } else if (!path.starts_with("\\\\")) {
    native = LongRelativeForm(std::move(native));
  }
  return {};
}

bool IsAbsolute(std::string_view path) {
  return path::VolumeLength(path) > 0 || (!path.empty() && IsSeparator(path[0]));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string joined(a);
  joined += '\\';
  joined += b;
  return joined;
}

}  // namespace vorna::core::os