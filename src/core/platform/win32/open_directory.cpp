// Directories held open, so that the names below them are reached through no link.

#include "core/platform/win32/support.h"

namespace core::os {

void Directory::Close() {
  if (handle_ == -1) return;
  ::CloseHandle(NativeHandle(std::exchange(handle_, -1)));
}

Result<Directory> Directory::Open(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  ScopedHandle handle(::CreateFileW(native.c_str(), kDirectoryAccess, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return {{}, LastError("open", path)};
  const DWORD attributes = AttributesOf(handle.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {{}, LastError("open", path)};
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {{}, WinError("open", path, ERROR_DIRECTORY)};
  }
  return {Directory(reinterpret_cast<std::intptr_t>(handle.release())), {}};
}

Result<Directory::Child> Directory::OpenChild(std::string_view name,
                                               std::string_view path) const {
  std::wstring wide;
  if (name.find('\0') != std::string_view::npos) {
    return {{}, Error::Os("mkdir", path, "path holds a NUL byte")};
  }
  if (!Widen(name, wide, true)) return {{}, Error::Os("mkdir", path, "path is not valid UTF-8")};
  const HANDLE parent = NativeHandle(handle_);
  // Made when missing, opened either way; a reparse point is opened itself.
  HANDLE opened = INVALID_HANDLE_VALUE;
  const DWORD code =
      OpenRelative(parent, wide, kDirectoryAccess, FILE_OPEN_IF,
                   FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened);
  if (code == ERROR_DIRECTORY) {  // no directory stands there
    const DWORD attributes = AttributesIn(parent, wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return {{{}, true}, {}};
    }
    // What CreateDirectoryW reports for a file in the way.
    return {{}, WinError("mkdir", path, ERROR_ALREADY_EXISTS)};
  }
  if (code != ERROR_SUCCESS) return {{}, WinError("mkdir", path, code)};
  ScopedHandle child(opened);
  const DWORD attributes = AttributesOf(child.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {{}, LastError("mkdir", path)};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {{{}, true}, {}};
  return {{Directory(reinterpret_cast<std::intptr_t>(child.release())), false}, {}};
}

bool Directory::HoldsDirectory(std::string_view name) const {
  std::wstring wide;
  if (!Widen(name, wide, true)) return false;
  const DWORD attributes = AttributesIn(NativeHandle(handle_), wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

Result<FileId> Directory::Identity(std::string_view path) const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(NativeHandle(handle_), &data)) {
    return {{}, LastError("stat", path)};
  }
  return {IdOf(data), {}};
}

// Flushing a whole volume needs administrator rights on Windows.
Error Directory::SyncFileSystem(std::string_view path) const {
  return WinError("sync", path, ERROR_NOT_SUPPORTED);
}

// Flushing a whole volume needs administrator rights on Windows, so files
// are flushed one by one instead.
bool CanSyncFileSystems() { return false; }

}  // namespace core::os
