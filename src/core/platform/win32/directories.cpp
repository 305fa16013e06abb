// Directories by path: listing, making, removing files, the working directory.

#include "core/platform/win32/support.h"

#include <optional>
#include <vector>

#include "core/platform/path.h"

namespace vorna::core::os {

bool SameFileName(std::string_view a, std::string_view b) {
  const std::wstring wide_a = WidenLenient(a);
  const std::wstring wide_b = WidenLenient(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

namespace {

// What a listing's record tells of a name that is no reparse point: all of
// its status, as Lstat would give it. A reparse point needs its tag, and a
// link its own status, which the record does not hold whole.
std::optional<FileInfo> StatusOf(const FILE_ID_BOTH_DIR_INFO& entry, std::string name,
                                 std::uint64_t volume) {
  if (entry.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return std::nullopt;
  FileInfo info;
  info.name = std::move(name);
  info.size = entry.EndOfFile.QuadPart;
  info.modified = InstantOfTicks(entry.LastWriteTime.QuadPart);
  info.type = TypeOf(entry.FileAttributes, 0);
  info.id = FileId{volume, static_cast<std::uint64_t>(entry.FileId.QuadPart)};
  return info;
}

}  // namespace

Result<DirectoryListing> ReadDirectory(std::string_view path,
                                       std::optional<std::uint64_t> volume) {
  if (path.empty()) return {{}, WinError("open", path, ERROR_PATH_NOT_FOUND)};
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  // The listing is read through a handle of the directory, which gives each
  // entry's attributes, size, time and file ID with its name: the statuses
  // of a whole directory for the cost of its listing, where a query per
  // file would open every file.
  ScopedHandle directory(::CreateFileW(native.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return {{}, LastError("open", path)};
  FILE_BASIC_INFO about{};
  if (!BasicInfoOf(directory.get(), about)) return {{}, LastError("open", path)};
  if (!(about.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {{}, WinError("open", path, ERROR_DIRECTORY)};
  }

  DirectoryListing listing;
  if (!volume) {
    FileId id;
    if (!IdOfHandle(directory.get(), id)) return {{}, LastError("open", path)};
    listing.id = id;
    volume = id.volume;
  }
  // FILE_ID_BOTH_DIR_INFO records are 8-byte aligned within the buffer.
  std::vector<std::uint64_t> buffer(64 * 1024 / sizeof(std::uint64_t));
  const DWORD buffer_size = static_cast<DWORD>(buffer.size() * sizeof(std::uint64_t));
  FILE_INFO_BY_HANDLE_CLASS batch = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(directory.get(), batch, buffer.data(), buffer_size)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_NO_MORE_FILES) break;
      return {std::move(listing), WinError("readdirent", path, code)};
    }
    batch = FileIdBothDirectoryInfo;
    const auto* record = reinterpret_cast<const std::uint8_t*>(buffer.data());
    for (;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(record);
      const std::wstring_view wide_name(entry->FileName, entry->FileNameLength / sizeof(WCHAR));
      if (wide_name != L"." && wide_name != L"..") {
        std::string name;
        if (Narrow(wide_name, name, true)) {
          listing.statuses.push_back(StatusOf(*entry, name, *volume));
          listing.names.push_back(std::move(name));
        } else {
          listing.unrepresentable.push_back(Join(path, NarrowLenient(wide_name)));
        }
      }
      if (entry->NextEntryOffset == 0) break;
      record += entry->NextEntryOffset;
    }
  }
  return {std::move(listing), {}};
}

Error MakeDirectories(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("mkdir", path, native)) return e;
  // None of it is made when the whole cannot be.
  if (!IsOpenableLength(path)) return WinError("mkdir", path, ERROR_FILENAME_EXCED_RANGE);
  const std::size_t volume = path::VolumeLength(path);
  std::string_view whole = path;
  while (whole.size() > volume + 1 && IsSeparator(whole.back())) whole.remove_suffix(1);
  const auto attributes_of = [&](std::string_view prefix) {
    if (ToNative("mkdir", prefix, native)) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(native.c_str());
  };

  // Back from the whole path to the deepest directory that exists, then
  // forward, making each one below it: one path at a time, however deep.
  std::size_t made = whole.size();  // the length of the deepest existing directory
  for (;;) {
    const DWORD attributes = attributes_of(whole.substr(0, made));
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (attributes & FILE_ATTRIBUTE_DIRECTORY) break;
      return WinError("mkdir", whole.substr(0, made), ERROR_ALREADY_EXISTS);
    }
    std::size_t cut = made;
    while (cut > 0 && !IsSeparator(whole[cut - 1])) --cut;
    while (cut > 1 && IsSeparator(whole[cut - 2])) --cut;
    if (cut <= 1 || cut - 1 <= volume) {
      made = 0;
      break;
    }
    made = cut - 1;
  }
  for (std::size_t start = made; start < whole.size();) {
    while (start < whole.size() && IsSeparator(whole[start])) ++start;
    std::size_t end = start;
    while (end < whole.size() && !IsSeparator(whole[end])) ++end;
    if (end == start) break;
    start = end;
    if (end <= volume) continue;  // the drive or share itself
    const std::string_view prefix = whole.substr(0, end);
    if (Error e = ToNative("mkdir", prefix, native)) return e;
    if (!::CreateDirectoryW(native.c_str(), nullptr)) {
      const DWORD code = ::GetLastError();
      // It may exist already, or someone else may have made it meanwhile.
      const DWORD now = ::GetFileAttributesW(native.c_str());
      if (now == INVALID_FILE_ATTRIBUTES || !(now & FILE_ATTRIBUTE_DIRECTORY)) {
        return WinError("mkdir", prefix, code);
      }
    }
  }
  return {};
}

Error RemoveFile(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("remove", path, native)) return e;
  if (!::DeleteFileW(native.c_str())) return LastError("remove", path);
  return {};
}

Error IsDirectoryError(std::string_view operation, std::string_view path) {
  // What CreateFileW reports for a directory opened for writing.
  return WinError(operation, path, ERROR_ACCESS_DENIED);
}

Result<std::string> CurrentDirectory() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return {{}, LastError("getwd", ".")};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
  return {NarrowLenient(buffer), {}};
}

Error ChangeDirectory(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("chdir", path, native)) return e;
  if (!::SetCurrentDirectoryW(native.c_str())) return LastError("chdir", path);
  return {};
}

}  // namespace vorna::core::os