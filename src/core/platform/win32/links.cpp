// Symbolic links and junctions: their targets, and paths with every link resolved.

#include "core/platform/win32/support.h"

#include <vector>

#include "core/io/little_endian.h"
#include "core/platform/path.h"

namespace vorna::core::os {
namespace {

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
  le::Reader reader(ByteView(buffer.data(), length));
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

}  // namespace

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

}  // namespace vorna::core::os