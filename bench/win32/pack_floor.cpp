// The pack floor of the Windows bench: the least a pack of a tree does
// without compressing, through the calls a Win32 program makes for it.
//
//   pack_floor SOURCE OUTPUT
//
// Walks SOURCE with FindFirstFileExW, each directory's names in order,
// reads every file and writes its bytes into OUTPUT, which it flushes to
// stable storage at the end, as the tool flushes its pack.

#include <algorithm>
#include <string>
#include <vector>

#include "floor_support.h"

namespace {

using floor_support::Fail;
using floor_support::Handle;

constexpr DWORD kBlock = 1024 * 1024;

struct Name {
  std::wstring name;
  bool directory = false;
};

std::vector<Name> List(const std::wstring& directory) {
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = directory + L"\\*";
  HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) Fail("list", directory);
  std::vector<Name> names;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    names.push_back({name, (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0});
  } while (::FindNextFileW(search, &found));
  const DWORD code = ::GetLastError();
  ::FindClose(search);
  if (code != ERROR_NO_MORE_FILES) Fail("list", directory);
  std::sort(names.begin(), names.end(),
            [](const Name& a, const Name& b) { return a.name < b.name; });
  return names;
}

void Copy(const std::wstring& path, HANDLE output, const std::wstring& output_path,
          std::vector<char>& buffer) {
  Handle file(::CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.valid()) Fail("open", path);
  for (;;) {
    DWORD read = 0;
    if (!::ReadFile(file.get(), buffer.data(), kBlock, &read, nullptr)) Fail("read", path);
    if (read == 0) return;
    floor_support::WriteAll(output, buffer.data(), read, output_path);
  }
}

void Walk(const std::wstring& directory, HANDLE output, const std::wstring& output_path,
          std::vector<char>& buffer) {
  for (const Name& entry : List(directory)) {
    const std::wstring path = directory + L"\\" + entry.name;
    if (entry.directory) {
      Walk(path, output, output_path, buffer);
    } else {
      Copy(path, output, output_path, buffer);
    }
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: pack_floor SOURCE OUTPUT\n");
    return 2;
  }
  const std::wstring output_path = argv[2];
  Handle output(::CreateFileW(output_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!output.valid()) Fail("create", output_path);
  std::vector<char> buffer(kBlock);
  Walk(argv[1], output.get(), output_path, buffer);
  if (!::FlushFileBuffers(output.get())) Fail("flush", output_path);
  return 0;
}
