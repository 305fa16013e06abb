// Starts a program with an exact Windows command line and returns its exit
// status, so that a test can check how the program splits its own command
// line. Windows programs started from a Unix shell get a command line that
// wine builds from the shell's arguments; this takes the line as it stands
// instead.
//   launch.exe PROGRAM COMMAND-LINE-FILE
// COMMAND-LINE-FILE holds the whole command line, program name included, as
// UTF-8 without a line end. The program inherits the standard handles, the
// environment and the working directory. Exit status 125: the program could
// not be started.

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace {

constexpr int kCannotStart = 125;

std::wstring Widen(const std::string& utf8) {
  const int length = static_cast<int>(utf8.size());
  std::wstring wide(static_cast<std::size_t>(
                        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0)),
                    L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(),
                        static_cast<int>(wide.size()));
  return wide;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: launch.exe PROGRAM COMMAND-LINE-FILE\n", stderr);
    return kCannotStart;
  }
  std::ifstream file(argv[2], std::ios::binary);
  if (!file) {
    std::fwprintf(stderr, L"launch: cannot read %ls\n", argv[2]);
    return kCannotStart;
  }
  std::wstring command_line =
      Widen(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[1], command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
    std::fwprintf(stderr, L"launch: cannot start %ls: error %lu\n", argv[1], ::GetLastError());
    return kCannotStart;
  }
  ::CloseHandle(process.hThread);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = kCannotStart;
  ::GetExitCodeProcess(process.hProcess, &status);
  ::CloseHandle(process.hProcess);
  return static_cast<int>(status);
}
