// What the Win32 floors of the Windows bench share: ending with the failed
// call's error, and a file handle closed on every way out. A helper of the
// benchmark, not part of the tool; it uses nothing of the tool's code.

#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace floor_support {

// Ends the program with "operation path: error code N".
[[noreturn]] inline void Fail(const char* operation, const std::wstring& path) {
  const DWORD code = ::GetLastError();
  std::fprintf(stderr, "%s %ls: error code %lu\n", operation, path.c_str(),
               static_cast<unsigned long>(code));
  std::exit(1);
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) ::CloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(Handle&&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Writes all of `data`, or ends the program.
inline void WriteAll(HANDLE file, const char* data, DWORD size, const std::wstring& path) {
  while (size > 0) {
    DWORD written = 0;
    if (!::WriteFile(file, data, size, &written, nullptr)) Fail("write", path);
    data += written;
    size -= written;
  }
}

}  // namespace floor_support
