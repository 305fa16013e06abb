// The OS layer on Windows. Paths and texts are UTF-8 everywhere above this
// file; here they are converted to UTF-16 for the W functions, so nothing
// ever passes through the ANSI code page. Sizes and offsets are 64-bit even
// in the 32-bit build.

#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <thread>
#include <utility>

#include "core/io/little_endian.h"
#include "core/platform/command_line.h"
#include "core/platform/os.h"
#include "core/platform/path.h"

namespace core::os {
namespace {

// ---- Text ---------------------------------------------------------------

// Widens UTF-8 to UTF-16. Strict: fails on bytes that are not UTF-8.
// Lenient: such bytes become U+FFFD.
bool Widen(std::string_view utf8, std::wstring& wide, bool strict) {
  wide.clear();
  if (utf8.empty()) return true;
  if (utf8.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, nullptr, 0);
  if (needed <= 0) return false;
  wide.resize(static_cast<std::size_t>(needed));
  return ::MultiByteToWideChar(CP_UTF8, flags, utf8.data(), length, wide.data(), needed) ==
         needed;
}

std::wstring WidenLenient(std::string_view utf8) {
  std::wstring wide;
  Widen(utf8, wide, false);
  return wide;
}

// Narrows UTF-16 to UTF-8. Strict: fails on unpaired surrogates, which no
// UTF-8 text can hold. Lenient: they become U+FFFD.
bool Narrow(std::wstring_view wide, std::string& utf8, bool strict) {
  utf8.clear();
  if (wide.empty()) return true;
  if (wide.size() > static_cast<std::size_t>(INT_MAX)) return false;
  const DWORD flags = strict ? WC_ERR_INVALID_CHARS : 0;
  const int length = static_cast<int>(wide.size());
  const int needed =
      ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  utf8.resize(static_cast<std::size_t>(needed));
  return ::WideCharToMultiByte(CP_UTF8, flags, wide.data(), length, utf8.data(), needed, nullptr,
                               nullptr) == needed;
}

std::string NarrowLenient(std::wstring_view wide) {
  std::string utf8;
  Narrow(wide, utf8, false);
  return utf8;
}

// ---- Errors -------------------------------------------------------------

// The system's text for an error code, without the line break it ends with.
std::string SystemMessage(DWORD code) {
  wchar_t buffer[1024];
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                       0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) return "Windows error " + std::to_string(code);
  return NarrowLenient(text);
}

Error WinError(std::string_view operation, std::string_view path, DWORD code) {
  return Error::Os(operation, path, SystemMessage(code));
}

Error LastError(std::string_view operation, std::string_view path) {
  return WinError(operation, path, ::GetLastError());
}

// ---- Paths --------------------------------------------------------------

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Paths this long reach past MAX_PATH for some calls (CreateDirectoryW
// leaves room for an 8.3 name), so they take the \\?\ form.
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The \\?\ form of a long absolute path. That form bypasses the system's
// own normalisation, so the path is cleaned here first.
std::wstring LongForm(std::string_view path) {
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '/', '\\');
  const std::string clean = path::Clean(slashed);
  if (clean.size() >= 3 && clean[1] == ':' && clean[2] == '\\') {
    return L"\\\\?\\" + WidenLenient(clean);
  }
  if (path::VolumeLength(clean) > 2 && clean.starts_with("\\\\")) {
    return L"\\\\?\\UNC\\" + WidenLenient(std::string_view(clean).substr(2));
  }
  return WidenLenient(path);
}

// A relative path whose full form reaches past MAX_PATH, such as a 255-byte
// name below the working directory, takes the \\?\ form of its full path,
// which the system has cleaned; other relative paths stay as they are.
std::wstring LongRelativeForm(std::wstring native) {
  if (native.empty()) return native;
  wchar_t buffer[kLongPath];
  DWORD length = ::GetFullPathNameW(native.c_str(), kLongPath, buffer, nullptr);
  if (length == 0 || length < kLongPath) return native;  // short enough, or no full form
  std::wstring full(length, L'\0');
  length = ::GetFullPathNameW(native.c_str(), length, full.data(), nullptr);
  if (length == 0 || length >= full.size()) return native;
  full.resize(length);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  if (full.starts_with(L"\\\\") && !full.starts_with(L"\\\\?\\") &&
      !full.starts_with(L"\\\\.\\")) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return native;
}

// The UTF-16 form of a tool path, or an error for a path Windows cannot take.
Error ToNative(std::string_view operation, std::string_view path, std::wstring& native) {
  if (path.find('\0') != std::string_view::npos) {
    return Error::Os(operation, path, "path holds a NUL byte");
  }
  if (!Widen(path, native, true)) return Error::Os(operation, path, "path is not valid UTF-8");
  const bool drive_absolute = path.size() >= 3 && path[1] == ':' && IsSeparator(path[2]);
  const bool unc = path.starts_with("\\\\") && !path.starts_with("\\\\?\\") &&
                   !path.starts_with("\\\\.\\");
  if (drive_absolute || unc) {
    if (native.size() >= kLongPath) native = LongForm(path);
  } else if (!path.starts_with("\\\\")) {
    native = LongRelativeForm(std::move(native));
  }
  return {};
}

// The path GetFinalPathNameByHandleW reports, in the form users write:
// without the \\?\ prefix and with an upper-case drive letter.
std::string UserForm(std::string_view path) {
  std::string user;
  if (path.starts_with("\\\\?\\UNC\\")) {
    user = "\\\\";
    user += path.substr(8);
  } else if (path.starts_with("\\\\?\\")) {
    user = path.substr(4);
  } else {
    user = path;
  }
  if (user.size() >= 2 && user[1] == ':' && user[0] >= 'a' && user[0] <= 'z') {
    user[0] = static_cast<char>(user[0] - 'a' + 'A');
  }
  return user;
}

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

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The longest name a handle-relative call takes: a UNICODE_STRING holds at
// most 65,534 bytes.
constexpr std::size_t kMaxRelativeName = 32767;

// Opens a file or directory for status queries only. `follow` decides
// whether a link is opened itself or the file it leads to.
HANDLE OpenForQuery(const std::wstring& native, bool follow) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (!follow) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  return ::CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

// ---- File information ---------------------------------------------------

// Ticks of 100 ns between 1601-01-01 and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000;
constexpr std::int64_t kTicksPerSecond = 10000000;

std::int64_t TicksOf(FILETIME time) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                   time.dwLowDateTime);
}

// Seconds round toward the past, so an instant before 1970 keeps its
// second and gets a positive nanosecond part.
Instant InstantOf(FILETIME time) {
  const std::int64_t ticks = TicksOf(time) - kUnixEpochTicks;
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

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& data) {
  return FileId{data.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow};
}

Result<FileInfo> InfoOfHandle(HANDLE handle, std::string_view operation, std::string_view path) {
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
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return {{}, LastError(operation, path)};
  DWORD tag = 0;
  if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    FILE_ATTRIBUTE_TAG_INFO tag_info{};
    if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag_info,
                                       sizeof tag_info)) {
      tag = tag_info.ReparseTag;
    }
  }
  info.size = static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                        data.nFileSizeLow);
  info.modified = InstantOf(data.ftLastWriteTime);
  info.type = TypeOf(data.dwFileAttributes, tag);
  info.id = IdOf(data);
  return {std::move(info), {}};
}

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
  return InfoOfHandle(handle.get(), operation, path);
}

// ---- Links --------------------------------------------------------------

// What the reparse data of a symbolic link or mount point tells about its
// target. mingw's user-mode headers lack REPARSE_DATA_BUFFER, so the fields
// read here are decoded by offset:
//   tag u32, data length u16, reserved u16,
//   substitute name offset u16, length u16, print name offset u16, length u16,
//   flags u32 (symbolic links only), then the UTF-16 path buffer.
struct LinkTarget {
  bool relative = false;
  std::string text;  // the target as written, for relative targets
};

constexpr std::uint32_t kSymlinkFlagRelative = 1;

Result<LinkTarget> ReadLinkTarget(std::string_view link) {
  std::wstring native;
  if (Error e = ToNative("readlink", link, native)) return {{}, std::move(e)};
  ScopedHandle handle(::CreateFileW(native.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  if (!handle.valid()) return {{}, LastError("readlink", link)};
  std::vector<std::uint8_t> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD length = 0;
  if (!::DeviceIoControl(handle.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &length, nullptr)) {
    return {{}, LastError("readlink", link)};
  }
  le::Reader reader(std::span<const std::uint8_t>(buffer.data(), length));
  const std::uint32_t tag = reader.U32();
  reader.Skip(4);
  const std::size_t substitute_offset = reader.U16();
  const std::size_t substitute_length = reader.U16();
  reader.Skip(4);
  LinkTarget target;
  if (tag == IO_REPARSE_TAG_SYMLINK) target.relative = (reader.U32() & kSymlinkFlagRelative) != 0;
  if (!reader.ok()) return {{}, Error::Os("readlink", link, "malformed reparse data")};
  // An absolute target is left to the system to follow.
  if (!target.relative) return {std::move(target), {}};
  le::Reader names(reader.Bytes(reader.remaining()));
  names.Skip(substitute_offset);
  const auto name_bytes = names.Bytes(substitute_length);
  if (!names.ok() || substitute_length % 2 != 0) {
    return {{}, Error::Os("readlink", link, "malformed reparse data")};
  }
  std::wstring name;
  for (std::size_t i = 0; i < name_bytes.size(); i += 2) {
    name.push_back(static_cast<wchar_t>(name_bytes[i] | (name_bytes[i + 1] << 8)));
  }
  if (!Narrow(name, target.text, true)) {
    return {{}, Error::Os("readlink", link, "link target is not valid UTF-16")};
  }
  return {std::move(target), {}};
}

// The absolute path of the file `path` leads to, every link resolved by
// the system itself.
Result<std::string> FinalPath(std::string_view path, std::string_view reported) {
  std::wstring native;
  if (Error e = ToNative("resolve", path, native)) return {{}, std::move(e)};
  ScopedHandle handle(OpenForQuery(native, true));
  if (!handle.valid()) return {{}, LastError("resolve", reported)};
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetFinalPathNameByHandleW(handle.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                    FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {{}, LastError("resolve", reported)};
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(length);  // the size needed, terminator included
  }
  std::string resolved;
  if (!Narrow(buffer, resolved, true)) {
    return {{}, Error::Os("resolve", reported, "name is not valid UTF-16")};
  }
  return {path::Clean(UserForm(resolved)), {}};
}

bool IsAbsolute(std::string_view path) {
  return path::VolumeLength(path) > 0 || (!path.empty() && IsSeparator(path[0]));
}

std::string Join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string joined(a);
  joined += '\\';
  joined += b;
  return joined;
}

}  // namespace

// ---- File ---------------------------------------------------------------

namespace {

HANDLE NativeHandle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The most one ReadFile or WriteFile call moves; larger transfers loop.
constexpr std::size_t kMaxTransfer = std::size_t{1} << 30;

DWORD TransferSize(std::size_t wanted) {
  return static_cast<DWORD>(std::min(wanted, kMaxTransfer));
}

}  // namespace

bool File::is_open() const { return handle_ != -1; }

Result<File> File::OpenRead(std::string_view path) {
  return Open(path, open_flag::read_only, 0);
}

Result<File> File::Open(std::string_view path, int flags, unsigned permissions) {
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  DWORD access = 0;
  switch (flags & 0x3) {
    case open_flag::write_only: access = GENERIC_WRITE; break;
    case open_flag::read_write: access = GENERIC_READ | GENERIC_WRITE; break;
    default: access = GENERIC_READ; break;
  }
  if (flags & open_flag::append) {
    // Every write lands at the end of the file, as the system keeps it.
    access = (access & ~static_cast<DWORD>(GENERIC_WRITE)) | FILE_APPEND_DATA;
  }
  const bool create = (flags & open_flag::create) != 0;
  const bool exclusive = (flags & open_flag::exclusive) != 0;
  const bool truncate = (flags & open_flag::truncate) != 0;
  DWORD disposition = OPEN_EXISTING;
  if (create && exclusive) {
    disposition = CREATE_NEW;
  } else if (create && truncate) {
    disposition = CREATE_ALWAYS;
  } else if (create) {
    disposition = OPEN_ALWAYS;
  } else if (truncate) {
    disposition = TRUNCATE_EXISTING;
  }
  // Without the owner-write bit a new file is created read-only.
  const DWORD attributes =
      (create && (permissions & 0200) == 0) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
  const HANDLE handle =
      ::CreateFileW(native.c_str(), access, kShareAll, nullptr, disposition, attributes, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {{}, LastError("open", path)};
  return {File(reinterpret_cast<std::intptr_t>(handle), std::string(path)), {}};
}

IoResult File::Read(MutableByteView buffer) {
  if (buffer.empty()) return {};
  DWORD n = 0;
  if (!::ReadFile(NativeHandle(handle_), buffer.data(), TransferSize(buffer.size()), &n,
                  nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone reports its end this way.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, Error::Eof()};
    return {0, WinError("read", path_, code)};
  }
  if (n == 0) return {0, Error::Eof()};
  return {n, {}};
}

IoResult File::Write(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(NativeHandle(handle_), data.data() + done, TransferSize(data.size() - done),
                     &n, nullptr)) {
      return {done, LastError("write", path_)};
    }
    done += n;
  }
  return {done, {}};
}

IoResult File::ReadAt(MutableByteView buffer, std::int64_t offset) {
  if (offset < 0) return {0, Error::Os("read", path_, "negative offset")};
  // A positioned ReadFile on a synchronous handle also moves the file
  // pointer; put it back so that positioned reads leave the stream alone.
  LARGE_INTEGER saved{};
  const bool restore =
      ::SetFilePointerEx(NativeHandle(handle_), LARGE_INTEGER{}, &saved, FILE_CURRENT) != 0;
  IoResult result;
  while (result.count < buffer.size()) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + result.count;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    if (!::ReadFile(NativeHandle(handle_), buffer.data() + result.count,
                    TransferSize(buffer.size() - result.count), &n, &position)) {
      const DWORD code = ::GetLastError();
      result.error = code == ERROR_HANDLE_EOF ? Error::Eof() : WinError("read", path_, code);
      break;
    }
    if (n == 0) {
      result.error = Error::Eof();
      break;
    }
    result.count += n;
  }
  if (restore) ::SetFilePointerEx(NativeHandle(handle_), saved, nullptr, FILE_BEGIN);
  return result;
}

Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
  const DWORD method = whence == Whence::begin     ? FILE_BEGIN
                       : whence == Whence::current ? FILE_CURRENT
                                                   : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(NativeHandle(handle_), distance, &at, method)) {
    return {0, LastError("seek", path_)};
  }
  return {at.QuadPart, {}};
}

Result<FileInfo> File::Stat() const { return InfoOfHandle(NativeHandle(handle_), "stat", path_); }

Result<FileId> File::Identity() const {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(NativeHandle(handle_), &data)) {
    return {{}, LastError("stat", path_)};
  }
  return {IdOf(data), {}};
}

Error File::Sync() {
  if (!::FlushFileBuffers(NativeHandle(handle_))) return LastError("sync", path_);
  return {};
}

// Windows writes cached data back on its own schedule and offers no request
// to start it early; the flush before the end does the work.
void File::StartWriteback(std::int64_t, std::int64_t) {}

Error File::Close() {
  if (handle_ == -1) return {};
  const HANDLE handle = NativeHandle(std::exchange(handle_, -1));
  if (!::CloseHandle(handle)) return LastError("close", path_);
  return {};
}

// ---- Paths and directories ----------------------------------------------

Result<FileInfo> Stat(std::string_view path) { return StatWith("stat", path, true); }
Result<FileInfo> Lstat(std::string_view path) { return StatWith("lstat", path, false); }

namespace {

// What the system tells of the file `path` leads to, links followed.
Result<BY_HANDLE_FILE_INFORMATION> InformationFollowing(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("stat", path, native)) return {{}, std::move(e)};
  ScopedHandle handle(OpenForQuery(native, true));
  if (!handle.valid()) return {{}, LastError("stat", path)};
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle.get(), &data)) return {{}, LastError("stat", path)};
  return {data, {}};
}

}  // namespace

Result<FileId> Identity(std::string_view path) {
  auto [data, error] = InformationFollowing(path);
  if (error) return {{}, std::move(error)};
  return {IdOf(data), {}};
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
  auto [info, error] = InfoOfHandle(handle.get(), "stat", path);
  if (error) return {{}, std::move(error)};
  return {std::move(info), {}};
}

Result<std::uint64_t> LinkCount(std::string_view path) {
  auto [data, error] = InformationFollowing(path);
  if (error) return {{}, std::move(error)};
  return {data.nNumberOfLinks, {}};
}

bool SameFileName(std::string_view a, std::string_view b) {
  const std::wstring wide_a = WidenLenient(a);
  const std::wstring wide_b = WidenLenient(b);
  return ::CompareStringOrdinal(wide_a.data(), static_cast<int>(wide_a.size()), wide_b.data(),
                                static_cast<int>(wide_b.size()), TRUE) == CSTR_EQUAL;
}

Result<DirectoryListing> ReadDirectory(std::string_view path) {
  if (path.empty()) return {{}, WinError("open", path, ERROR_PATH_NOT_FOUND)};
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  // The listing is read through a handle of the directory, which gives each
  // entry's file ID with its name: the identities of a whole directory for
  // the cost of its listing, where a query per file would open every file.
  ScopedHandle directory(::CreateFileW(native.c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!directory.valid()) return {{}, LastError("open", path)};
  BY_HANDLE_FILE_INFORMATION about{};
  if (!::GetFileInformationByHandle(directory.get(), &about)) return {{}, LastError("open", path)};
  if (!(about.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {{}, WinError("open", path, ERROR_DIRECTORY)};
  }

  DirectoryListing listing;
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
          listing.names.push_back(std::move(name));
          listing.ids.push_back(
              FileId{about.dwVolumeSerialNumber, static_cast<std::uint64_t>(entry->FileId.QuadPart)});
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

Result<std::string> ResolveLinks(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) {
    return {{}, Error::Os("resolve", path, "path holds a NUL byte")};
  }
  // The system itself resolves ".." lexically before it follows any link,
  // so the path is cleaned first. An absolute path is resolved by the
  // system as a whole; a relative one stays relative unless a link with an
  // absolute target is met, so its elements are looked at one by one.
  std::string pending = path::Clean(path);
  if (IsAbsolute(pending)) return FinalPath(pending, path);
  int links = 0;
  for (;;) {
    std::string resolved;  // resolved elements, names as stored on disk
    std::string relink;    // the path to go on with after a relative link
    std::size_t start = 0;
    while (start <= pending.size() && relink.empty()) {
      std::size_t end = pending.find('\\', start);
      if (end == std::string::npos) end = pending.size();
      const std::string_view element = std::string_view(pending).substr(start, end - start);
      const std::string_view rest =
          end < pending.size() ? std::string_view(pending).substr(end + 1) : std::string_view();
      start = end + 1;
      if (element == "." || element.empty()) continue;
      // Clean leaves ".." only at the front, above the working directory.
      if (element == "..") {
        resolved = Join(resolved, element);
        continue;
      }
      const std::string candidate = Join(resolved, element);
      std::wstring native;
      if (Error e = ToNative("lstat", candidate, native)) return {{}, std::move(e)};
      // Wildcards would make the lookup below a search.
      if (native.find_first_of(L"*?") != std::wstring::npos) {
        return {{}, WinError("lstat", candidate, ERROR_INVALID_NAME)};
      }
      WIN32_FIND_DATAW data{};
      ScopedFind find(::FindFirstFileExW(native.c_str(), FindExInfoBasic, &data,
                                         FindExSearchNameMatch, nullptr, 0));
      if (!find.valid()) return {{}, LastError("lstat", candidate)};
      if (TypeOf(data.dwFileAttributes, data.dwReserved0) != FileType::symlink) {
        resolved = Join(resolved, NarrowLenient(data.cFileName));
        continue;
      }
      if (++links > 255) return {{}, Error::Os("resolve", path, "too many links")};
      auto [target, error] = ReadLinkTarget(candidate);
      if (error) return {{}, std::move(error)};
      // A target from the root ("\dir") counts as relative to Windows but
      // leads away from the working directory all the same.
      if (!target.relative || IsAbsolute(target.text)) {
        return FinalPath(Join(candidate, rest), path);
      }
      relink = path::Clean(Join(Join(resolved, target.text), rest));
    }
    if (relink.empty()) return {resolved.empty() ? "." : resolved, {}};
    pending = std::move(relink);
  }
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

// ---- Open directories ---------------------------------------------------

namespace {

// What a directory handle may do: list and pass through the directory and
// read its attributes, never write it, so that holding it blocks nobody.
constexpr ACCESS_MASK kDirectoryAccess =
    FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

// Opens `name`, one element, relative to the open directory `directory`,
// so that no path is resolved again from its start. NtCreateFile is the
// one call that takes such a name; it does no Win32 name handling (device
// names, stripped dots and spaces), which CanHoldName covers. Returns
// ERROR_SUCCESS or the Win32 error code.
DWORD OpenRelative(HANDLE directory, const std::wstring& name, ACCESS_MASK access,
                   ULONG disposition, ULONG options, HANDLE& handle) {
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
  if (NT_SUCCESS(result)) return ERROR_SUCCESS;
  handle = INVALID_HANDLE_VALUE;
  return ::RtlNtStatusToDosError(result);
}

DWORD AttributesOf(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION data{};
  if (!::GetFileInformationByHandle(handle, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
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

}  // namespace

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

Error RemoveFile(std::string_view path) {
  std::wstring native;
  if (Error e = ToNative("remove", path, native)) return e;
  if (!::DeleteFileW(native.c_str())) return LastError("remove", path);
  return {};
}

// ---- Pending files ------------------------------------------------------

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

Result<PendingFile> PendingFile::Create(std::string path, TemporaryName naming) {
  std::wstring native;
  if (Error e = ToNative("open", path, native)) return {{}, std::move(e)};
  // The directory keeps its separator, so that "\name" is in "\" and
  // "C:\name" in "C:\"; "C:name" is in the current directory of drive C.
  std::size_t cut = path.find_last_of("\\/");
  std::string directory;
  if (cut != std::string::npos) {
    directory = path.substr(0, cut + 1);
  } else if (path::VolumeLength(path) == 2) {
    directory = path.substr(0, 2);
    cut = 1;
  } else {
    directory = ".";
  }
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

Result<std::string> ExecutablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {{}, LastError("locate", "executable")};
    // A full buffer means the name may have been cut short.
    if (length < buffer.size()) {
      buffer.resize(length);
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  return {NarrowLenient(buffer), {}};
}

// ---- Time, console, process ---------------------------------------------

Instant Now() {
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  return InstantOf(now);
}

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  // The zone's own rules for the year of the instant decide, including
  // historic daylight-saving changes the C runtime knows nothing of.
  constexpr std::int64_t kLatest = (INT64_MAX - kUnixEpochTicks) / kTicksPerSecond;
  if (unix_seconds < -kUnixEpochTicks / kTicksPerSecond || unix_seconds > kLatest) return 0;
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(unix_seconds * kTicksPerSecond + kUnixEpochTicks);
  const FILETIME utc_time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  if (!::FileTimeToSystemTime(&utc_time, &utc)) return 0;
  DYNAMIC_TIME_ZONE_INFORMATION zone{};
  if (::GetDynamicTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
  TIME_ZONE_INFORMATION rules{};
  if (!::GetTimeZoneInformationForYear(utc.wYear, &zone, &rules)) return 0;
  SYSTEMTIME local{};
  if (!::SystemTimeToTzSpecificLocalTime(&rules, &utc, &local)) return 0;
  FILETIME local_time{};
  if (!::SystemTimeToFileTime(&local, &local_time)) return 0;
  return static_cast<std::int32_t>((TicksOf(local_time) - TicksOf(utc_time)) / kTicksPerSecond);
}

Error PrepareProcess() {
  // A parent may pass a handle value that is not open in this process (one
  // it forgot to make inheritable, or one it closed). Handle values are
  // reused, so a file opened later could get it and take the console
  // output; without a handle nothing is written at all. A detached process
  // has no handles here, which WriteError already allows for.
  for (const DWORD id : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE handle = ::GetStdHandle(id);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) continue;
    if (::GetFileType(handle) == FILE_TYPE_UNKNOWN && ::GetLastError() == ERROR_INVALID_HANDLE) {
      ::SetStdHandle(id, nullptr);
    }
  }
  return {};
}

void WriteError(std::string_view text) {
  const HANDLE handle = ::GetStdHandle(STD_ERROR_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || text.empty()) return;
  DWORD mode = 0;
  if (::GetConsoleMode(handle, &mode)) {
    // A console shows UTF-16 through its wide output, whatever its code page.
    const std::wstring wide = WidenLenient(text);
    std::size_t done = 0;
    while (done < wide.size()) {
      std::size_t chunk = std::min<std::size_t>(wide.size() - done, 8192);
      // Never split a surrogate pair between two calls.
      if (chunk < wide.size() - done && IS_HIGH_SURROGATE(wide[done + chunk - 1])) --chunk;
      DWORD n = 0;
      if (!::WriteConsoleW(handle, wide.data() + done, static_cast<DWORD>(chunk), &n, nullptr) ||
          n == 0) {
        return;
      }
      done += n;
    }
    return;
  }
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, text.data() + done, TransferSize(text.size() - done), &n, nullptr) ||
        n == 0) {
      return;
    }
    done += n;
  }
}

Error WriteOutput(ByteView data) {
  // WriteFile moves bytes as they are, unlike the C runtime's text mode.
  const HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    return WinError("write", "standard output", ERROR_INVALID_HANDLE);
  }
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(handle, data.data() + done, TransferSize(data.size() - done), &n, nullptr)) {
      return LastError("write", "standard output");
    }
    done += n;
  }
  return {};
}

std::vector<std::string> Arguments(int, char**) {
  // The C runtime's argv went through the ANSI code page; the wide command
  // line did not.
  return SplitCommandLine(NarrowLenient(::GetCommandLineW()));
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringAsciiCase(std::string_view text, std::string_view lower) {
  return text.size() == lower.size() &&
         std::equal(text.begin(), text.end(), lower.begin(),
                    [](char a, char b) { return AsciiLower(a) == b; });
}

// CON, PRN, AUX, NUL, CONIN$, CONOUT$; COM and LPT with a digit 1-9 or a
// superscript 1, 2 or 3 (UTF-8 C2 B9, C2 B2, C2 B3).
bool IsDeviceName(std::string_view stem) {
  for (const std::string_view device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
    if (EqualsIgnoringAsciiCase(stem, device)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view prefix = stem.substr(0, 3);
  if (!EqualsIgnoringAsciiCase(prefix, "com") && !EqualsIgnoringAsciiCase(prefix, "lpt")) {
    return false;
  }
  const std::string_view number = stem.substr(3);
  if (number.size() == 1) return number[0] >= '1' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// The number of UTF-16 units `text` takes, bytes that are not UTF-8 each
// counting as one.
std::size_t Utf16Length(std::string_view text) {
  if (text.empty()) return 0;
  if (text.size() > static_cast<std::size_t>(INT_MAX)) return text.size();
  return static_cast<std::size_t>(::MultiByteToWideChar(
      CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0));
}

// The longest element Windows file systems store, in UTF-16 units.
constexpr std::size_t kLongestName = 255;
// The longest path any call takes, in UTF-16 units.
constexpr std::size_t kLongestPath = 32767;

}  // namespace

bool CanHoldName(std::string_view element) {
  // The system strips trailing dots and spaces, so "a." would be "a".
  if (!element.empty() && (element.back() == '.' || element.back() == ' ')) return false;
  const auto control = [](char c) { return c >= 1 && c <= 31; };
  if (element.find_first_of("<>\"|?*") != std::string_view::npos ||
      std::any_of(element.begin(), element.end(), control)) {
    return false;
  }
  if (Utf16Length(element) > kLongestName) return false;
  // A device name counts with any extension and with spaces before it.
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  return !IsDeviceName(stem);
}

bool IsOpenableLength(std::string_view path) {
  // A UTF-8 byte gives at most one UTF-16 unit.
  return path.size() <= kLongestPath || Utf16Length(path) <= kLongestPath;
}

unsigned ProcessorCount() {
  // The affinity mask covers the processor group the process runs in; it is
  // empty when the process spans several groups, and the count of all
  // processors then stands.
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    return static_cast<unsigned>(std::popcount(process_mask));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

std::size_t SourceDriveLength(std::string_view source_argument) {
  if (source_argument.size() < 2 || source_argument[1] != ':') return 0;
  const char letter = source_argument[0];
  const bool is_letter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
  return is_letter ? 2 : 0;
}

}  // namespace core::os
