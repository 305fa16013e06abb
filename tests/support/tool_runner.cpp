#include "support/tool_runner.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

// Starting a process is the one thing the test support does differently per
// platform: posix_spawn on Linux; CreateProcessW on Windows, which needs no
// shell quoting and passes UTF-8 arguments as UTF-16 unchanged.
#ifdef _WIN32
#ifndef NOMINMAX  // the C++ library's headers may have set it
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace vorna_test {
namespace {

namespace fs = std::filesystem;

// SIGKILL's number; on Windows just the exit code of a killed process.
constexpr int kKill = 9;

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

// Starts the tool with its standard streams on the null device and the
// files `out` and `err`; the process handle, or -1.
std::intptr_t Start(const std::vector<std::string>& args, const std::string& cwd,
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
  ::CloseHandle(process.hThread);
  return reinterpret_cast<std::intptr_t>(process.hProcess);
}

HANDLE ProcessHandle(std::intptr_t process) { return reinterpret_cast<HANDLE>(process); }

#else

#ifndef VORNA_TOOL_EMULATOR
#define VORNA_TOOL_EMULATOR ""
#endif

// Starts the tool with its standard streams on the null device and the
// files `out` and `err`, and with SIGINT and SIGTERM at their default
// actions, whatever the test runner ignores; the pid, or -1.
std::intptr_t Start(const std::vector<std::string>& args, const std::string& cwd,
                    const fs::path& out, const fs::path& err) {
  // A binary built for another machine runs through its emulator.
  std::vector<std::string> words;
  if (const std::string emulator = VORNA_TOOL_EMULATOR; !emulator.empty()) {
    words.push_back(emulator);
  }
  words.push_back(VORNA_PACK_EXE);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

#endif

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  ToolProcess process(args, cwd);
  const ToolProcess::Ending ending = process.Wait(std::chrono::hours(1));
  ToolRun run;
  run.exit_code = ending.ended && ending.signal == 0 ? ending.exit_code : -1;
  run.out = process.out();
  run.err = process.err();
  return run;
}

std::string Banner() {
  return "\nVORNA STATIC RESOURCE PACKING 1.0 for " VORNA_TARGET
         "\nMade by the Vorna static resource team\nhttps://vorna.dev/pack\n\n";
}

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& cwd)
    : process_(Start(args, cwd, capture_.native("out"), capture_.native("err"))) {}

ToolProcess::~ToolProcess() {
  if (process_ != -1) Stop(kKill);
  Reap(true);
}

std::string ToolProcess::out() const { return Slurp(capture_.native("out")); }

std::string ToolProcess::err() const { return Slurp(capture_.native("err")); }

bool ToolProcess::WaitUntil(const std::function<bool()>& ready,
                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (ready()) return true;
    if (Reap(false) || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ToolProcess::Ending ToolProcess::Wait(std::chrono::milliseconds timeout) {
  if (!WaitUntil([] { return false; }, timeout) && process_ != -1) {
    Stop(kKill);
    Reap(true);
    ending_.ended = false;
  }
  return ending_;
}

#ifdef _WIN32

std::vector<ToolProcess::OpenFile> ToolProcess::OpenFiles() const { return {}; }

void ToolProcess::Stop(int signal) {
  if (process_ != -1) ::TerminateProcess(ProcessHandle(process_), static_cast<UINT>(signal));
}

bool ToolProcess::Reap(bool block) {
  if (process_ == -1) return true;
  if (::WaitForSingleObject(ProcessHandle(process_), block ? INFINITE : 0) != WAIT_OBJECT_0) {
    return false;
  }
  DWORD exit_code = 0;
  if (::GetExitCodeProcess(ProcessHandle(process_), &exit_code)) {
    ending_.exit_code = static_cast<int>(exit_code);
  }
  ending_.ended = true;
  ::CloseHandle(ProcessHandle(std::exchange(process_, -1)));
  return true;
}

#else

std::vector<ToolProcess::OpenFile> ToolProcess::OpenFiles() const {
  std::vector<OpenFile> files;
  if (process_ == -1) return files;
  std::error_code error;
  const fs::path descriptors = "/proc/" + std::to_string(process_) + "/fd";
  for (const auto& entry : fs::directory_iterator(descriptors, error)) {
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    // The link leads to the open file even when it has no name.
    const std::uintmax_t size = fs::file_size(entry.path(), error);
    files.push_back({target.string(), error ? 0 : size});
  }
  return files;
}

void ToolProcess::Stop(int signal) {
  if (process_ != -1) ::kill(static_cast<pid_t>(process_), signal);
}

bool ToolProcess::Reap(bool block) {
  if (process_ == -1) return true;
  int status = 0;
  pid_t done;
  do {
    done = ::waitpid(static_cast<pid_t>(process_), &status, block ? 0 : WNOHANG);
  } while (done < 0 && errno == EINTR);
  if (done == 0) return false;
  process_ = -1;
  if (done < 0) return true;  // not ours to wait for: nothing to learn
  ending_.ended = true;
  if (WIFEXITED(status)) ending_.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending_.signal = WTERMSIG(status);
  return true;
}

#endif

}  // namespace vorna_test
