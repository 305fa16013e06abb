// The wrapped calls of the Windows side (see call_log.h): the program
// calls the system's functions through their import entries, __imp_NAME,
// which the linker sends here instead; renames go through
// NtSetInformationFile.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <cstdint>

#include "res/pack/extract/call_log.h"

namespace {

namespace logged = vorna::test::logged;

// The class of NtSetInformationFile that renames.
constexpr int kFileRenameInformation = 10;

std::intptr_t Key(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

}  // namespace

extern "C" {

extern decltype(&::WriteFile) __real___imp_WriteFile;
extern decltype(&::FlushFileBuffers) __real___imp_FlushFileBuffers;
extern decltype(&::CloseHandle) __real___imp_CloseHandle;
NTSTATUS NTAPI __real_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID data,
                                           ULONG length, FILE_INFORMATION_CLASS kind);

static BOOL WINAPI LoggedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                   LPOVERLAPPED position) {
  const BOOL done = __real___imp_WriteFile(file, data, size, written, position);
  if (done && size > 0) logged::Written(Key(file));
  return done;
}

// On NTFS, which the tests run on, a flush of any file makes every name
// given before it durable.
static BOOL WINAPI LoggedFlushFileBuffers(HANDLE file) {
  const BOOL done = __real___imp_FlushFileBuffers(file);
  if (done) {
    logged::Flushed(Key(file));
    logged::NamesFlushed();
  }
  return done;
}

static BOOL WINAPI LoggedCloseHandle(HANDLE handle) {
  logged::Closed(Key(handle));
  return __real___imp_CloseHandle(handle);
}

decltype(&::WriteFile) __wrap___imp_WriteFile = &LoggedWriteFile;
decltype(&::FlushFileBuffers) __wrap___imp_FlushFileBuffers = &LoggedFlushFileBuffers;
decltype(&::CloseHandle) __wrap___imp_CloseHandle = &LoggedCloseHandle;

NTSTATUS NTAPI __wrap_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID data,
                                           ULONG length, FILE_INFORMATION_CLASS kind) {
  const NTSTATUS result = __real_NtSetInformationFile(file, status, data, length, kind);
  if (result >= 0 && static_cast<int>(kind) == kFileRenameInformation) logged::Named(Key(file));
  return result;
}

}  // extern "C"
