// What the files of the Windows OS layer share: text conversion, errors,
// native paths, handles and file information. Internal to that layer, and
// never installed. Paths and texts are UTF-8 everywhere above it; here they
// are converted to UTF-16 for the W functions, so nothing ever passes
// through the ANSI code page. Sizes and offsets are 64-bit even in the
// 32-bit build.

#pragma once

#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/platform/os.h"

namespace vorna::core::os {

// ---- Text ---------------------------------------------------------------

// UTF-8 to UTF-16 and back. Strict: fails on bytes that are not UTF-8, or
// on unpaired surrogates. Lenient: such units become U+FFFD.
bool Widen(std::string_view utf8, std::wstring& wide, bool strict);
std::wstring WidenLenient(std::string_view utf8);
bool Narrow(std::wstring_view wide, std::string& utf8, bool strict);
std::string NarrowLenient(std::wstring_view wide);

// ---- Errors -------------------------------------------------------------

Error WinError(std::string_view operation, std::string_view path, DWORD code);
// WinError with the calling thread's last error code.
Error LastError(std::string_view operation, std::string_view path);

// ---- Paths --------------------------------------------------------------

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The UTF-16 form of a tool path, or an error for a path Windows cannot take.
Error ToNative(std::string_view operation, std::string_view path, std::wstring& native);
bool IsAbsolute(std::string_view path);
// `a` and `b` joined by one "\"; either may be empty.
std::string Join(std::string_view a, std::string_view b);

// ---- Handles ------------------------------------------------------------

// An owned handle of the kind that `Close` releases; move-only, released
// by its destructor. Null and INVALID_HANDLE_VALUE both mean "none", since
// calls that fail return one or the other depending on the kind.
template <BOOL(WINAPI* Close)(HANDLE)>
class UniqueHandle {
 public:
  explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
  ~UniqueHandle() {
    if (valid()) Close(handle_);
  }
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) {
      if (valid()) Close(handle_);
      handle_ = other.release();
    }
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// A file, directory or process handle.
using ScopedHandle = UniqueHandle<::CloseHandle>;
// A directory search of FindFirstFileExW.
using ScopedFind = UniqueHandle<::FindClose>;

// The handle that `File` and `Directory` keep as an integer.
inline HANDLE NativeHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// What a directory handle may do: list and pass through the directory and
// read its attributes, never write it, so that holding it blocks nobody.
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// The longest name a handle-relative call takes: a UNICODE_STRING holds at
// most 65,534 bytes.
constexpr std::size_t kMaxRelativeName = 32767;

// The most one ReadFile or WriteFile call moves; larger transfers loop.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

inline DWORD TransferSize(std::size_t wanted) {
  return static_cast<DWORD>(std::min(wanted, kMaxTransfer));
}

HANDLE OpenForQuery(const std::wstring& native, bool follow);
DWORD OpenRelative(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                   ULONG disposition, ULONG options, HANDLE& handle,
                   ULONG_PTR* outcome = nullptr);

// What the system tells of an open file, each part through the one query
// that holds it: attributes and times (FileBasicInfo), size and link count
// (FileStandardInfo), identity (FileIdInfo). None of them asks the volume
// for its serial number, which GetFileInformationByHandle does every time.
// False on failure, with the thread's last error set.
bool BasicInfoOf(HANDLE handle, FILE_BASIC_INFO& basic);
bool StandardInfoOf(HANDLE handle, FILE_STANDARD_INFO& standard);
bool IdOfHandle(HANDLE handle, FileId& id);
// The attributes of an open file; INVALID_FILE_ATTRIBUTES when unknown.
DWORD AttributesOf(HANDLE handle);
DWORD AttributesIn(HANDLE directory, const std::wstring& name);

// ---- File information ---------------------------------------------------

// Ticks of 100 ns between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t TicksOf(FILETIME time);
// The instant `ticks` after 1601-01-01, as file times count.
Instant InstantOfTicks(std::int64_t ticks);
inline Instant InstantOf(FILETIME time) { return InstantOfTicks(TicksOf(time)); }
FileType TypeOf(DWORD attributes, DWORD reparse_tag);
// Whether a status taken through a handle carries the file's identity,
// which costs a query of the volume's serial number.
enum class Identify { no, yes };
Result<FileInfo> InfoOfHandle(HANDLE handle, std::string_view operation, std::string_view path,
                              Identify identify);

}  // namespace vorna::core::os