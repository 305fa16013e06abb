// The unpack floor of the Windows bench: the least an unpack of a tree
// does without decoding, through the calls a Win32 program makes for it.
//
//   unpack_floor PLAN DATA DESTINATION THREADS
//
// PLAN, written by the bench before it times anything, holds one line per
// directory ("d", a tab, its path below DESTINATION), parents first, and
// one per file ("f", a tab, its size, a tab, its path); DATA holds the
// files' bytes one after the other, in the order of PLAN. The directories
// are made first; then THREADS threads take the files in turn, each of
// which is created, written, flushed to stable storage and closed. A file
// whose name differs from an earlier one only in letter case replaces it,
// as the later entry of a pack does.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "floor_support.h"

namespace {

using floor_support::Fail;
using floor_support::Handle;

constexpr std::uint64_t kBlock = 1024 * 1024;

struct Plan {
  std::vector<std::wstring> directories;
  struct File {
    std::wstring path;
    std::uint64_t offset = 0;  // in DATA
    std::uint64_t size = 0;
  };
  std::vector<File> files;
};

std::wstring Widen(const std::string& text) {
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
  return wide;
}

std::string ReadWhole(const std::wstring& path) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) Fail("open", path);
  std::string text;
  char block[65536];
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), block, sizeof block, &read, nullptr)) Fail("read", path);
    if (read == 0) return text;
    text.append(block, read);
  }
}

Plan ReadPlan(const std::wstring& plan_path, const std::wstring& destination) {
  const std::string text = ReadWhole(plan_path);
  Plan plan;
  std::uint64_t offset = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() < 2) continue;
    const std::size_t tab = line.find('\t', 2);
    if (line[0] == 'd') {
      plan.directories.push_back(destination + L"\\" + Widen(line.substr(2)));
    } else {
      const std::uint64_t size = std::stoull(line.substr(2, tab - 2));
      plan.files.push_back({destination + L"\\" + Widen(line.substr(tab + 1)), offset, size});
      offset += size;
    }
  }
  return plan;
}

void WriteFileOf(const Plan::File& entry, HANDLE data, const std::wstring& data_path,
                 std::vector<char>& buffer) {
  Handle file(::CreateFileW(entry.path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) Fail("create", entry.path);
  for (std::uint64_t done = 0; done < entry.size;) {
    const DWORD want = static_cast<DWORD>(std::min(kBlock, entry.size - done));
    const std::uint64_t at = entry.offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD read = 0;
    if (!::ReadFile(data, buffer.data(), want, &read, &position) || read != want) {
      Fail("read", data_path);
    }
    floor_support::WriteAll(file.get(), buffer.data(), read, entry.path);
    done += read;
  }
  if (!::FlushFileBuffers(file.get())) Fail("flush", entry.path);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: unpack_floor PLAN DATA DESTINATION THREADS\n");
    return 2;
  }
  const std::wstring destination = argv[3];
  Plan plan = ReadPlan(argv[1], destination);
  const std::wstring data_path = argv[2];
  Handle data(::CreateFileW(data_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!data.valid()) Fail("open", data_path);
  // One may exist already: the destination, or a directory whose name
  // differs from an earlier one only in letter case.
  plan.directories.insert(plan.directories.begin(), destination);
  for (const std::wstring& directory : plan.directories) {
    if (!::CreateDirectoryW(directory.c_str(), nullptr) &&
        ::GetLastError() != ERROR_ALREADY_EXISTS) {
      Fail("mkdir", directory);
    }
  }
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    std::vector<char> buffer(kBlock);
    for (std::size_t i; (i = next.fetch_add(1)) < plan.files.size();) {
      WriteFileOf(plan.files[i], data.get(), data_path, buffer);
    }
  };
  const int threads = std::max(1, _wtoi(argv[4]));
  std::vector<std::thread> workers;
  for (int i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return 0;
}
