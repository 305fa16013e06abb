// Directories held open, so that the names below them are reached through no link.

#include "core/platform/win32/support.h"

namespace vorna::core::os {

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
  // Asked once here, the volume is known to every directory opened below.
  std::optional<std::uint64_t> volume;
  if (FileId id; IdOfHandle(handle.get(), id)) volume = id.volume;
  return {Directory(reinterpret_cast<std::intptr_t>(handle.release()), volume), {}};
}

namespace {

// What OpenChildIn found: a handle to the directory, or a link.
struct OpenedChild {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool is_link = false;
  bool made = false;
};

// Opens the directory `name` in the open directory `parent`, making it
// first when it is missing and `make` allows. A reparse point there is
// opened itself, never followed.
Result<OpenedChild> OpenChildIn(HANDLE parent, std::string_view name, std::string_view path,
                                bool make) {
  const char* operation = make ? "mkdir" : "open";
  std::wstring wide;
  if (name.find('\0') != std::string_view::npos) {
    return {{}, Error::Os(operation, path, "path holds a NUL byte")};
  }
  if (!Widen(name, wide, true)) return {{}, Error::Os(operation, path, "path is not valid UTF-8")};
  HANDLE opened = INVALID_HANDLE_VALUE;
  ULONG_PTR outcome = 0;
  const DWORD code =
      OpenRelative(parent, wide, kDirectoryAccess, make ? FILE_OPEN_IF : FILE_OPEN,
                   FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened, &outcome);
  if (code == ERROR_DIRECTORY) {  // no directory stands there
    const DWORD attributes = AttributesIn(parent, wide);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return {{INVALID_HANDLE_VALUE, true, false}, {}};
    }
    // What CreateDirectoryW reports for a file in the way.
    return {{}, WinError(operation, path, make ? ERROR_ALREADY_EXISTS : ERROR_DIRECTORY)};
  }
  if (code != ERROR_SUCCESS) return {{}, WinError(operation, path, code)};
  ScopedHandle child(opened);
  const DWORD attributes = AttributesOf(child.get());
  if (attributes == INVALID_FILE_ATTRIBUTES) return {{}, LastError(operation, path)};
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return {{INVALID_HANDLE_VALUE, true, false}, {}};
  return {{child.release(), false, outcome == FILE_CREATED}, {}};
}

}  // namespace

Result<Directory::Child> Directory::OpenChild(std::string_view name,
                                               std::string_view path) const {
  auto [opened, error] = OpenChildIn(NativeHandle(handle_), name, path, true);
  if (error) return {{}, std::move(error)};
  if (opened.is_link) return {{{}, true, false}, {}};
  return {{Directory(reinterpret_cast<std::intptr_t>(opened.handle), volume_), false, opened.made},
          {}};
}

Result<Directory::Child> Directory::OpenExistingChild(std::string_view name,
                                                       std::string_view path) const {
  auto [opened, error] = OpenChildIn(NativeHandle(handle_), name, path, false);
  if (error) return {{}, std::move(error)};
  if (opened.is_link) return {{{}, true, false}, {}};
  return {{Directory(reinterpret_cast<std::intptr_t>(opened.handle), volume_), false, false}, {}};
}

bool Directory::RemoveChildIfEmpty(std::string_view name) const {
  std::wstring wide;
  if (name.find('\0') != std::string_view::npos || !Widen(name, wide, true)) return false;
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (OpenRelative(NativeHandle(handle_), wide, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN,
                   FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, opened) != ERROR_SUCCESS) {
    return false;
  }
  ScopedHandle child(opened);
  const DWORD attributes = AttributesOf(child.get());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return false;
  }
  // Refused for a directory that holds anything; carried out on close.
  FILE_DISPOSITION_INFO dispose{};
  dispose.DeleteFile = TRUE;
  return ::SetFileInformationByHandle(child.get(), FileDispositionInfo, &dispose,
                                      sizeof(dispose)) != 0;
}

Result<FileId> Directory::Identity(std::string_view path) const {
  FileId id;
  if (!IdOfHandle(NativeHandle(handle_), id)) return {{}, LastError("stat", path)};
  return {id, {}};
}

Result<std::uint64_t> Directory::Volume(std::string_view path) const {
  if (volume_) return {*volume_, {}};
  auto [id, error] = Identity(path);
  return {id.volume, std::move(error)};
}

bool Directory::LaterFlushCoversNames() const {
  wchar_t file_system[MAX_PATH + 1] = {};
  return ::GetVolumeInformationByHandleW(NativeHandle(handle_), nullptr, 0, nullptr, nullptr,
                                         nullptr, file_system, MAX_PATH + 1) &&
         std::wstring_view(file_system) == L"NTFS";
}

// Flushing a whole volume needs administrator rights on Windows.
Error Directory::SyncFileSystem(std::string_view path) const {
  return WinError("sync", path, ERROR_NOT_SUPPORTED);
}

// Flushing a whole volume needs administrator rights on Windows, so files
// are flushed one by one instead.
bool CanSyncFileSystems() { return false; }

}  // namespace vorna::core::os