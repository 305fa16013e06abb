// The wrapped calls of the Windows side (see call_log.h): the program
// calls the system's functions through their import entries, __imp_NAME,
// which the linker sends here instead; renames go through
// NtSetInformationFile. A file is known by its handle from its opening to
// its closing.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winternl.h>

#include <mutex>
#include <set>

#include "res/pack/extract/call_log.h"

namespace vorna::test {
namespace {

// The class of NtSetInformationFile that renames.
constexpr int kFileRenameInformation = 10;

struct Log {
  std::mutex mutex;
  bool on = false;
  std::set<HANDLE> dirty;  // written since their last flush
  CallCounts counts;
};

Log& Calls() {
  static Log log;
  return log;
}

}  // namespace

void StartCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = true;
  log.counts = {};
}

CallCounts StopCallLog() {
  Log& log = Calls();
  const std::lock_guard lock(log.mutex);
  log.on = false;
  return log.counts;
}

}  // namespace vorna::test

using vorna::test::Calls;

extern "C" {

extern decltype(&::WriteFile) __real___imp_WriteFile;
extern decltype(&::FlushFileBuffers) __real___imp_FlushFileBuffers;
extern decltype(&::CloseHandle) __real___imp_CloseHandle;
NTSTATUS NTAPI __real_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID data,
                                           ULONG length, FILE_INFORMATION_CLASS kind);

static BOOL WINAPI LoggedWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                                   LPOVERLAPPED position) {
  const BOOL done = __real___imp_WriteFile(file, data, size, written, position);
  if (done && size > 0) {
    const std::lock_guard lock(Calls().mutex);
    Calls().dirty.insert(file);
  }
  return done;
}

static BOOL WINAPI LoggedFlushFileBuffers(HANDLE file) {
  const BOOL done = __real___imp_FlushFileBuffers(file);
  if (done) {
    const std::lock_guard lock(Calls().mutex);
    Calls().dirty.erase(file);
    if (Calls().on) {
      ++Calls().counts.file_flushes;
      Calls().counts.names_flushed_after = true;
    }
  }
  return done;
}

static BOOL WINAPI LoggedCloseHandle(HANDLE handle) {
  {
    const std::lock_guard lock(Calls().mutex);
    Calls().dirty.erase(handle);
  }
  return __real___imp_CloseHandle(handle);
}

decltype(&::WriteFile) __wrap___imp_WriteFile = &LoggedWriteFile;
decltype(&::FlushFileBuffers) __wrap___imp_FlushFileBuffers = &LoggedFlushFileBuffers;
decltype(&::CloseHandle) __wrap___imp_CloseHandle = &LoggedCloseHandle;

NTSTATUS NTAPI __wrap_NtSetInformationFile(HANDLE file, PIO_STATUS_BLOCK status, PVOID data,
                                           ULONG length, FILE_INFORMATION_CLASS kind) {
  const std::lock_guard lock(Calls().mutex);
  const NTSTATUS result = __real_NtSetInformationFile(file, status, data, length, kind);
  if (result >= 0 && static_cast<int>(kind) == vorna::test::kFileRenameInformation &&
      Calls().on) {
    ++Calls().counts.named;
    if (Calls().dirty.contains(file)) ++Calls().counts.named_unflushed;
    Calls().counts.names_flushed_after = false;
  }
  return result;
}

}  // extern "C"
