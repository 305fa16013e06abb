#include "support/tool_runner.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/scratch.h"

// Starting a process is the one thing the test support does differently per
// platform: a POSIX shell on Linux; CreateProcessW on Windows, which needs no
// shell quoting and passes UTF-8 arguments as UTF-16 unchanged.
#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/wait.h>

#include <cstdlib>
#endif

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

#ifdef _WIN32

std::wstring Widen(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int length = static_cast<int>(utf8.size());
  const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(needed), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), needed);
  return wide;
}

// Quotes one argument so that the tool's command-line splitter gives it back
// unchanged: backslashes are doubled only where a quote follows them.
std::wstring QuoteArgument(const std::string& argument) {
  const std::wstring text = Widen(argument);
  if (!text.empty() && text.find_first_of(L" \t\"") == std::wstring::npos) return text;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : text) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    quoted += c;
    backslashes = 0;
  }
  quoted.append(2 * backslashes, L'\\');
  return quoted + L'"';
}

HANDLE InheritableFile(const fs::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int RunCaptured(const std::vector<std::string>& args, const std::string& cwd,
                const fs::path& out, const fs::path& err) {
  const std::wstring program = Widen(VORNA_PACK_EXE);
  std::wstring command_line = QuoteArgument(VORNA_PACK_EXE);
  for (const std::string& arg : args) command_line += L" " + QuoteArgument(arg);

  const HANDLE input = InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE output = InheritableFile(out, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE error = InheritableFile(err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const std::wstring directory = Widen(cwd);
  const BOOL started =
      ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, directory.c_str(), &startup, &process);
  for (HANDLE handle : {input, output, error}) {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
  if (!started) return -1;
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  const bool known = ::GetExitCodeProcess(process.hProcess, &exit_code) != 0;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return known ? static_cast<int>(exit_code) : -1;
}

#else

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

#ifndef VORNA_TOOL_EMULATOR
#define VORNA_TOOL_EMULATOR ""
#endif

int RunCaptured(const std::vector<std::string>& args, const std::string& cwd,
                const fs::path& out, const fs::path& err) {
  // A binary built for another machine runs through its emulator.
  const std::string emulator = VORNA_TOOL_EMULATOR;
  std::string command = "cd " + ShellQuote(cwd) + " && ";
  if (!emulator.empty()) command += ShellQuote(emulator) + " ";
  command += ShellQuote(VORNA_PACK_EXE);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  command += " >" + ShellQuote(out.string()) + " 2>" + ShellQuote(err.string()) + " </dev/null";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  ScratchDir capture;
  ToolRun run;
  run.exit_code = RunCaptured(args, cwd, capture.native("out"), capture.native("err"));
  run.out = Slurp(capture.native("out"));
  run.err = Slurp(capture.native("err"));
  return run;
}

std::string Banner() {
  return "\nVORNA STATIC RESOURCE PACKING 1.0 for " VORNA_TARGET
         "\nMade by the Vorna static resource team\nhttps://vorna.dev/pack\n\n";
}

}  // namespace vorna_test
