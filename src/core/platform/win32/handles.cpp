// Files and directories opened for queries, or relative to an open directory.

#include "core/platform/win32/support.h"

#include <cstring>

namespace vorna::core::os {

// Opens a file or directory for status queries only. `follow` decides
// whether a link is opened itself or the file it leads to.
HANDLE OpenForQuery(const std::wstring& native, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Opens `name`, one element, relative to the open directory `directory`,
// so that no path is resolved again from its start. NtCreateFile is the
// one call that takes such a name; it does no Win32 name handling (device
// names, stripped dots and spaces), which CanHoldName covers. Returns
// ERROR_SUCCESS or the Win32 error code; on success `outcome`, when given,
// says what was done, such as FILE_CREATED.
DWORD OpenRelative(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                   ULONG disposition, ULONG options, HANDLE& handle, ULONG_PTR* outcome) {
  if (name.size() > kMaxRelativeName) return ERROR_FILENAME_EXCED_RANGE;
  UNICODE_STRING text{};
  text.Buffer = const_cast<wchar_t*>(name.c_str());
  text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &text, OBJ_CASE_INSENSITIVE, directory, nullptr);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result =
      ::NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &status, nullptr,
                     FILE_ATTRIBUTE_NORMAL, kShareAll, disposition,
                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (NT_SUCCESS(result)) {
    if (outcome) *outcome = status.Information;
    return ERROR_SUCCESS;
  }
  handle = INVALID_HANDLE_VALUE;
  return ::RtlNtStatusToDosError(result);
}

bool BasicInfoOf(HANDLE handle, FILE_BASIC_INFO& basic) {
  return ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0;
}

bool StandardInfoOf(HANDLE handle, FILE_STANDARD_INFO& standard) {
  return ::GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) !=
         0;
}

// A file ID of 128 bits is kept by its low 64, which are the whole ID on
// NTFS and what directory listings give as the file's ID.
bool IdOfHandle(HANDLE handle, FileId& id) {
  FILE_ID_INFO info{};
  if (::GetFileInformationByHandleEx(handle, FileIdInfo, &info, sizeof info)) {
    std::uint64_t index = 0;
    std::memcpy(&index, info.FileId.Identifier, sizeof index);
    id = FileId{info.VolumeSerialNumber, index};
    return true;
  }
  // Systems and file systems without the query give the identity the older
  // way, for every file alike, so identities still compare.
  if (::GetLastError() != ERROR_INVALID_PARAMETER) return false;
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return false;
  id = FileId{data.dwVolumeSerialNumber,
              (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
  return true;
}

DWORD AttributesOf(HANDLE handle) {
  FILE_BASIC_INFO basic{};
  if (!BasicInfoOf(handle, basic)) return INVALID_FILE_ATTRIBUTES;
  return basic.FileAttributes;
}

// The attributes of `name` in the open directory `directory`, a link's
// own rather than its target's; INVALID_FILE_ATTRIBUTES when there is
// nothing or it cannot be examined. A handle that may only read attributes
// stands in nobody's way.
DWORD AttributesIn(HANDLE directory, const std::wstring& name) {
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (OpenRelative(directory, name, FILE_READ_ATTRIBUTES, FILE_OPEN, FILE_OPEN_REPARSE_POINT,
                   opened) != ERROR_SUCCESS) {
    return INVALID_FILE_ATTRIBUTES;
  }
  ScopedHandle handle(opened);
  return AttributesOf(handle.get());
}

}  // namespace vorna::core::os