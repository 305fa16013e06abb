// What the system tells of a file: its type, size, time and identity.

#include "core/platform/win32/support.h"

#include "core/platform/path.h"

namespace vorna::core::os {

std::int64_t TicksOf(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Seconds round toward the past, so an instant before 1970 keeps its
// second and gets a positive nanosecond part.
Instant InstantOfTicks(std::int64_t file_ticks) {
  const std::int64_t ticks = file_ticks - kUnixEpochTicks;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    seconds -= 1;
    rest += kTicksPerSecond;
  }
  return Instant{seconds, static_cast<std::int32_t>(rest * 100)};
}

// Symbolic links and mount points (junctions) are links and never
// directories; deduplicated files are ordinary files; any other reparse
// point is an irregular file, or a plain directory.
FileType TypeOf(DWORD attributes, DWORD reparse_tag) {
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (reparse_tag == IO_REPARSE_TAG_SYMLINK || reparse_tag == IO_REPARSE_TAG_MOUNT_POINT) {
      return FileType::symlink;
    }
    if (reparse_tag == IO_REPARSE_TAG_DEDUP) return FileType::regular;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::directory : FileType::irregular;
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileType::directory : FileType::regular;
}

Result<FileInfo> InfoOfHandle(HANDLE handle, std::string_view operation, std::string_view path,
                              Identify identify) {
  FileInfo info;
  info.name = path::Base(path);
  switch (::GetFileType(handle)) {
    case FILE_TYPE_CHAR:
      info.type = FileType::char_device;
      return {std::move(info), {}};
    case FILE_TYPE_PIPE:
      info.type = FileType::named_pipe;
      return {std::move(info), {}};
    default:
      break;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!BasicInfoOf(handle, basic) || !StandardInfoOf(handle, standard)) {
    return {{}, LastError(operation, path)};
  }
  if (identify == Identify::yes) {
    FileId id;
    if (!IdOfHandle(handle, id)) return {{}, LastError(operation, path)};
    info.id = id;
  }
  DWORD tag = 0;
  if (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info,
                                       sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  info.size = standard.EndOfFile.QuadPart;
  info.modified = InstantOfTicks(basic.LastWriteTime.QuadPart);
  info.type = TypeOf(basic.FileAttributes, tag);
  return {std::move(info), {}};
}

namespace {

Result<FileInfo> StatWith(std::string_view operation, std::string_view path, bool follow) {
  std::wstring native;
  if (Error e = ToNative(operation, path, native)) return {{}, std::move(e)};
  // Most entries are no reparse points, and their attributes tell all
  // without opening them. An open handle, however short-lived, would make
  // another thread's or program's rename over the file fail.
  WIN32_FILE_ATTRIBUTE_DATA attributes{};
  if (::GetFileAttributesExW(native.c_str(), GetFileExInfoStandard, &attributes) &&
      !(attributes.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    FileInfo info;
    info.name = path::Base(path);
    info.size = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow);
    info.modified = InstantOf(attributes.ftLastWriteTime);
    info.type = TypeOf(attributes.dwFileAttributes, 0);
    return {std::move(info), {}};
  }
  // Links and other reparse points need their tag, or their target; devices
  // have no attributes at all.
  ScopedHandle handle(OpenForQuery(native, follow));
  if (!handle.valid()) return {{}, LastError(operation, path)};
  return InfoOfHandle(handle.get(), operation, path, Identify::yes);
}

}  // namespace

Result<FileInfo> Stat(std::string_view path) { return StatWith("stat", path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatWith("lstat", path, false); }

namespace {

// The file `path` leads to, links followed, opened for queries.
Result<ScopedHandle> OpenFollowing(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("stat", path, native)) return {ScopedHandle(nullptr), std::move(e)};
  ScopedHandle handle(OpenForQuery(native, true));
  if (!handle.valid()) return {ScopedHandle(nullptr), LastError("stat", path)};
  return {std::move(handle), {}};
}

}  // namespace

Result<FileId> Identity(std::string_view path) {
  auto [handle, error] = OpenFollowing(path);
  if (error) return {{}, std::move(error)};
  FileId id;
  if (!IdOfHandle(handle.get(), id)) return {{}, LastError("stat", path)};
  return {id, {}};
}

Result<std::optional<FileInfo>> StatIfExists(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("stat", path, native)) return {{}, std::move(e)};
  ScopedHandle handle(OpenForQuery(native, true));
  if (!handle.valid()) {
    const DWORD code = ::GetLastError();
    // A name the system cannot even form names no file either.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME) {
      return {};
    }
    return {{}, WinError("stat", path, code)};
  }
  auto [info, error] = InfoOfHandle(handle.get(), "stat", path, Identify::yes);
  if (error) return {{}, std::move(error)};
  return {std::move(info), {}};
}

Result<std::uint64_t> LinkCount(std::string_view path) {
  auto [handle, error] = OpenFollowing(path);
  if (error) return {{}, std::move(error)};
  FILE_STANDARD_INFO standard{};
  if (!StandardInfoOf(handle.get(), standard)) return {{}, LastError("stat", path)};
  return {standard.NumberOfLinks, {}};
}

}  // namespace vorna::core::os