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

namespace vorna::test {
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

// The inheritable handle a standard stream of the run gets, or none. An
// output that is open goes to `capture`; an input that is open reads NUL.
HANDLE StreamHandle(StreamState state, bool output, const fs::path& capture) {
  switch (state) {
    case StreamState::closed:
      return nullptr;
    case StreamState::broken_pipe: {
      SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
      HANDLE read = nullptr;
      HANDLE write = nullptr;
      if (!::CreatePipe(&read, &write, &inherit, 0)) return INVALID_HANDLE_VALUE;
      ::CloseHandle(output ? read : write);
      return output ? write : read;
    }
    case StreamState::open:
      break;
  }
  return output ? InheritableFile(capture, GENERIC_WRITE, CREATE_ALWAYS)
                : InheritableFile(L"NUL", GENERIC_READ, OPEN_EXISTING);
}

// Starts the tool with its standard streams connected as `streams` says,
// open outputs going to the files `out` and `err`; the process handle, or -1.
std::intptr_t Start(const std::vector<std::string>& args, const std::string& cwd,
                    const fs::path& out, const fs::path& err, const StandardStreams& streams) {
  const std::wstring program = Widen(VORNA_PACK_EXE);
  std::wstring command_line = QuoteArgument(VORNA_PACK_EXE);
  for (const std::string& arg : args) command_line += L" " + QuoteArgument(arg);

  const HANDLE input = StreamHandle(streams.in, false, {});
  const HANDLE output = StreamHandle(streams.out, true, out);
  const HANDLE error = StreamHandle(streams.err, true, err);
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
    if (handle != INVALID_HANDLE_VALUE && handle != nullptr) ::CloseHandle(handle);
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

// What the child's descriptors 0 to 2 become, and the pipe ends it gets;
// the parent's copies of those ends are closed with this value.
class ChildStreams {
 public:
  ChildStreams() { ::posix_spawn_file_actions_init(&actions_); }
  ~ChildStreams() {
    for (int fd : pipe_ends_) ::close(fd);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  ChildStreams(const ChildStreams&) = delete;
  ChildStreams& operator=(const ChildStreams&) = delete;

  // Connects descriptor `fd` as `state` says; an open output goes to
  // `capture`, an open input reads /dev/null. False when no pipe can be made.
  bool Connect(int fd, StreamState state, const fs::path& capture) {
    const bool output = fd != STDIN_FILENO;
    switch (state) {
      case StreamState::open:
        ::posix_spawn_file_actions_addopen(&actions_, fd,
                                           output ? capture.c_str() : "/dev/null",
                                           output ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY,
                                           0644);
        return true;
      case StreamState::closed:
        ::posix_spawn_file_actions_addclose(&actions_, fd);
        return true;
      case StreamState::broken_pipe: {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) return false;
        // The far end goes at once: nobody will ever read (or write) it.
        ::close(ends[output ? 0 : 1]);
        pipe_ends_.push_back(ends[output ? 1 : 0]);
        ::posix_spawn_file_actions_adddup2(&actions_, pipe_ends_.back(), fd);
        return true;
      }
    }
    return false;
  }

  void ChangeDirectory(const std::string& directory) {
    ::posix_spawn_file_actions_addchdir_np(&actions_, directory.c_str());
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  std::vector<int> pipe_ends_;
};

// Starts the tool with its standard streams connected as `streams` says,
// open outputs going to the files `out` and `err`, and with every signal at
// its default action, whatever the test program, or whoever started it
// (nohup, say), does with them; the pid, or -1.
std::intptr_t Start(const std::vector<std::string>& args, const std::string& cwd,
                    const fs::path& out, const fs::path& err, const StandardStreams& streams) {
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

  ChildStreams child;
  if (!child.Connect(STDIN_FILENO, streams.in, {}) ||
      !child.Connect(STDOUT_FILENO, streams.out, out) ||
      !child.Connect(STDERR_FILENO, streams.err, err)) {
    return -1;
  }
  child.ChangeDirectory(cwd);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], child.actions(), &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  return rc == 0 ? pid : -1;
}

#endif

}  // namespace

ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd,
                const StandardStreams& streams) {
  ToolProcess process(args, cwd, streams);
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

ToolProcess::ToolProcess(const std::vector<std::string>& args, const std::string& cwd,
                         const StandardStreams& streams)
    : process_(Start(args, cwd, capture_.native("out"), capture_.native("err"), streams)) {}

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

}  // namespace vorna::test
