// An open file: reads, writes, positions, status and flushing.

#include "core/platform/win32/support.h"

namespace vorna::core::os {

bool File::is_open() const { return handle_ != -1; }

Result<File> File::OpenRead(std::string_view path) {
  return Open(path, open_flag::read_only, 0);
}

Result<OpenedFile> File::OpenRegular(std::string_view path) {
  // CreateFileW never waits for the other end of a pipe; what it opened
  // shows in the handle's type.
  auto [file, error] = OpenRead(path);
  if (error) return {{}, std::move(error)};
  auto [info, stat_error] = file.Stat();
  if (stat_error) return {{}, std::move(stat_error)};
  if (!info.is_regular()) return {{}, Error::Os("open", path, "not a regular file")};
  return {{std::move(file), std::move(info)}, {}};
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
  File file(reinterpret_cast<std::intptr_t>(handle), std::string(path));
  file.appends_ = (flags & open_flag::append) != 0;
  return {std::move(file), {}};
}

// After positioned reads the handle's file pointer is wherever the last
// one ended; the stream's own position was kept meanwhile.
Error File::RestorePointer() {
  if (!pointer_moved_.exchange(false)) return {};
  LARGE_INTEGER at{};
  at.QuadPart = stream_at_;
  if (!::SetFilePointerEx(NativeHandle(handle_), at, nullptr, FILE_BEGIN)) {
    return LastError("seek", path_);
  }
  return {};
}

IoResult File::Read(MutableByteView buffer) {
  if (buffer.empty()) return {};
  if (Error e = RestorePointer()) return {0, std::move(e)};
  DWORD n = 0;
  if (!::ReadFile(NativeHandle(handle_), buffer.data(), TransferSize(buffer.size()), &n,
                  nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone reports its end this way.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {0, Error::Eof()};
    return {0, WinError("read", path_, code)};
  }
  if (n == 0) return {0, Error::Eof()};
  stream_at_ += n;
  return {n, {}};
}

IoResult File::Write(ByteView data) {
  if (Error e = RestorePointer()) return {0, std::move(e)};
  std::size_t done = 0;
  while (done < data.size()) {
    DWORD n = 0;
    if (!::WriteFile(NativeHandle(handle_), data.data() + done, TransferSize(data.size() - done),
                     &n, nullptr)) {
      return {done, LastError("write", path_)};
    }
    done += n;
    stream_at_ += n;
  }
  // Where an appending write landed, only the system knows; asked here,
  // so that positioned reads, which may come from several threads, never
  // touch the stream's position.
  if (appends_ && done > 0) {
    if (Error e = Seek(0, Whence::current).error) return {done, std::move(e)};
  }
  return {done, {}};
}

// One ReadFile at the offset per transfer. On a synchronous handle it also
// moves the file pointer, which the next stream call puts back, so that
// positioned reads leave the stream alone without two more calls each.
// Calls may come from several threads at once.
IoResult File::ReadAt(MutableByteView buffer, std::int64_t offset) {
  if (offset < 0) return {0, Error::Os("read", path_, "negative offset")};
  IoResult result;
  while (result.count < buffer.size()) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + result.count;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD n = 0;
    pointer_moved_.store(true);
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
  return result;
}

Result<std::int64_t> File::Seek(std::int64_t offset, Whence whence) {
  if (Error e = RestorePointer()) return {0, std::move(e)};
  const DWORD method = whence == Whence::begin     ? FILE_BEGIN
                       : whence == Whence::current ? FILE_CURRENT
                                                   : FILE_END;
  LARGE_INTEGER distance{};
  distance.QuadPart = offset;
  LARGE_INTEGER at{};
  if (!::SetFilePointerEx(NativeHandle(handle_), distance, &at, method)) {
    return {0, LastError("seek", path_)};
  }
  stream_at_ = at.QuadPart;
  return {at.QuadPart, {}};
}

Result<FileInfo> File::Stat() const {
  return InfoOfHandle(NativeHandle(handle_), "stat", path_, Identify::no);
}

Result<FileId> File::Identity() const {
  FileId id;
  if (!IdOfHandle(NativeHandle(handle_), id)) return {{}, LastError("stat", path_)};
  return {id, {}};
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

}  // namespace vorna::core::os