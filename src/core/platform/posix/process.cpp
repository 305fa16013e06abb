// What the process gets from the system: its executable, the clock and time
// zone, its standard streams, arguments and processors.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <optional>
#include <thread>

#include "core/platform/cgroup_cpu_limit.h"
#include "core/platform/os.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {

Result<std::string> ExecutablePath() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n < 0) return {{}, ErrnoError("readlink", "/proc/self/exe", errno)};
  buffer.resize(static_cast<std::size_t>(n));
  return {buffer, {}};
}

Instant Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return Instant{static_cast<std::int64_t>(ts.tv_sec), static_cast<std::int32_t>(ts.tv_nsec)};
}

std::int32_t UtcOffsetAt(std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  if (static_cast<std::int64_t>(t) != unix_seconds) return 0;  // out of time_t range
  tm local{};
  if (::localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

Error PrepareProcess() {
  // open() hands out the lowest free descriptor, so going from 0 upwards
  // fills each closed one in place.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened;
    do {
      opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return ErrnoError("open", "/dev/null", errno);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, nullptr);
  return {};
}

void WriteError(std::string_view text) {
  const std::string shown = SystemPath(text);
  std::size_t done = 0;
  while (done < shown.size()) {
    const ssize_t n = ::write(STDERR_FILENO, shown.data() + done, shown.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

Error WriteOutput(ByteView data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoError("write", "standard output", errno);
    done += static_cast<std::size_t>(n);
  }
  return {};
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(FromNative(argv[i]));
  return arguments;
}

namespace {

// The whole of a small kernel text file, such as those under /proc.
std::optional<std::string> ReadTextFileAt(const std::string& native) {
  const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      if (n < 0) return std::nullopt;
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace

unsigned ProcessorCount() {
  unsigned count = std::thread::hardware_concurrency();
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  // Fails only where the kernel knows more processors than the set holds;
  // the count of all processors then stands.
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    count = static_cast<unsigned>(CPU_COUNT(&allowed));
  }
  if (const std::optional<unsigned> limit = CgroupCpuLimit(ReadTextFileAt)) {
    count = std::min(count, *limit);
  }
  return std::max(1u, count);
}

}  // namespace vorna::core::os