// Files written under a temporary name and given their own only once whole.

#include "core/platform/win32/support.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "core/platform/path.h"

namespace vorna::core::os {
namespace {

// Sets or clears the delete disposition of an open file: set, the system
// removes the file when its last handle closes, however the process ends.
bool SetDeleteDisposition(HANDLE handle, bool remove) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = remove ? TRUE : FALSE;
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                      sizeof disposition) != 0;
}

constexpr int kDeleteDispositionSet = 1;

}  // namespace

// A file's delete disposition is carried out by the system: no handler is
// installed, and no console control handler either.
SignalCleanupScope::SignalCleanupScope() = default;
SignalCleanupScope::~SignalCleanupScope() = default;

std::size_t TemporaryNamesRemovedOnSignal() { return SIZE_MAX; }

bool Directory::PendingFilesVanishOnExit() const { return true; }

Result<PendingFile> PendingFile::Create(std::string path, TemporaryName naming) {
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  // The directory keeps its separator, so that "\name" is in "\" and
  // "C:\name" in "C:\"; "C:name" is in the current directory of drive C.
  std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos && path::VolumeLength(path) == 2) cut = 1;
  const std::string directory = cut == std::string::npos ? "." : path.substr(0, cut + 1);
  if (Error e = ToNative("open", directory, native)) return {{}, std::move(e)};
  ScopedHandle handle(::CreateFileW(native.c_str(), kDirectoryAccess, kShareAll, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) return {{}, LastError("open", path)};
  auto parent = std::make_shared<const Directory>(
      Directory(reinterpret_cast<std::intptr_t>(handle.release())));
  std::string name = path.substr(cut + 1);
  return CreateIn(std::move(parent), std::move(name), std::move(path), naming);
}

Result<PendingFile> PendingFile::CreateIn(std::shared_ptr<const Directory> parent,
                                          std::string name, std::string path, TemporaryName) {
  std::wstring wide;
  if (name.find('\0') != std::string::npos) {
    return {{}, Error::Os("open", path, "path holds a NUL byte")};
  }
  if (!Widen(name, wide, true)) return {{}, Error::Os("open", path, "path is not valid UTF-8")};
  // A name someone else holds is tried again with another.
  constexpr int kAttempts = 8;
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int attempt = 0;
       attempt < kAttempts && (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS);
       ++attempt) {
    std::string temporary = path::TemporarySibling("");
    HANDLE handle = INVALID_HANDLE_VALUE;
    code = OpenRelative(NativeHandle(parent->handle_), WidenLenient(temporary),
                        GENERIC_READ | GENERIC_WRITE | DELETE, FILE_CREATE,
                        FILE_NON_DIRECTORY_FILE, handle);
    if (code != ERROR_SUCCESS) continue;
    // Where the file system has no delete disposition, Discard alone
    // removes the file.
    const int cleanup = SetDeleteDisposition(handle, true) ? kDeleteDispositionSet : -1;
    File file(reinterpret_cast<std::intptr_t>(handle), path);
    return {PendingFile(std::move(file), std::move(path), std::move(parent), std::move(name),
                        std::move(temporary), cleanup),
            {}};
  }
  return {{}, WinError("open", path, code)};
}

namespace {

// How long a rename over a file that is held open is retried.
constexpr DWORD kRenameRetryMs = 2000;

// Renames the open file `file`, which carries DELETE access, to `name` in
// the open directory `directory`, replacing what is there. Returns
// ERROR_SUCCESS or the Win32 error code.
DWORD RenameInto(HANDLE file, HANDLE directory, const std::wstring& name) {
  if (name.size() > kMaxRelativeName) return ERROR_FILENAME_EXCED_RANGE;
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFORMATION) + name_bytes);
  auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  rename->ReplaceIfExists = TRUE;
  rename->RootDirectory = directory;
  rename->FileNameLength = static_cast<ULONG>(name_bytes);
  std::memcpy(rename->FileName, name.data(), name_bytes);
  IO_STATUS_BLOCK status{};
  const NTSTATUS result = ::NtSetInformationFile(file, &status, rename,
                                                 static_cast<ULONG>(buffer.size()),
                                                 FileRenameInformation);
  return NT_SUCCESS(result) ? ERROR_SUCCESS : ::RtlNtStatusToDosError(result);
}

// Removes `name` from the open directory `directory`; best effort.
void RemoveIn(HANDLE directory, const std::wstring& name) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (OpenRelative(directory, name, DELETE, FILE_OPEN,
                   FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE | FILE_OPEN_REPARSE_POINT,
                   handle) == ERROR_SUCCESS) {
    ::CloseHandle(handle);
  }
}

}  // namespace

Error PendingFile::Name() {
  if (named_) return {};
  if (!parent_) return Error::Os("rename", path_, "the file was discarded");
  // The file must keep its name once it has it.
  if (cleanup_ == kDeleteDispositionSet) {
    if (!SetDeleteDisposition(NativeHandle(file_.handle_), false)) {
      const Error error = LastError("rename", path_);
      Discard();
      return error;
    }
    cleanup_ = -1;
  }
  std::wstring name;
  Widen(name_, name, true);  // proven valid when the file was made
  const HANDLE directory = NativeHandle(parent_->handle_);
  // A file that someone holds open, even just to read its attributes (virus
  // scanners and indexers do so with new files), cannot be replaced until
  // they let go: such a refusal is retried for a while.
  DWORD pause_ms = 1;
  for (DWORD waited_ms = 0;; waited_ms += pause_ms, pause_ms = std::min<DWORD>(pause_ms * 2, 64)) {
    const DWORD code = RenameInto(NativeHandle(file_.handle_), directory, name);
    if (code == ERROR_SUCCESS) break;
    const DWORD target = AttributesIn(directory, name);
    const bool busy_file = (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) &&
                           target != INVALID_FILE_ATTRIBUTES &&
                           !(target & FILE_ATTRIBUTE_DIRECTORY);
    if (!busy_file || waited_ms >= kRenameRetryMs) {
      const Error error = WinError("rename", path_, code);
      Discard();
      return error;
    }
    ::Sleep(pause_ms);
  }
  temporary_.clear();
  named_ = true;
  return {};
}

Error PendingFile::Install(Durability durability) {
  const bool durable = durability == Durability::now;
  const bool named_before = named_;
  // The data reaches stable storage before the name does.
  Error error = durable ? file_.Sync() : Error();
  if (!error) error = Name();
  // A flush after the rename makes the new name durable too, as
  // MOVEFILE_WRITE_THROUGH does.
  if (!error && durable && !named_before) error = file_.Sync();
  if (!error) error = file_.Close();
  Discard();
  return error;
}

void PendingFile::Discard() {
  static_cast<void>(file_.Close());  // a file with a delete disposition goes here
  if (!temporary_.empty() && cleanup_ != kDeleteDispositionSet) {
    RemoveIn(NativeHandle(parent_->handle_), WidenLenient(temporary_));
  }
  temporary_.clear();
  cleanup_ = -1;
  parent_.reset();
}

}  // namespace vorna::core::os