#include "support/vfat_folder.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace vorna::test {
namespace {

namespace fs = std::filesystem;

constexpr long kFuseMagic = 0x65735546;  // what statfs gives for a FUSE file system
constexpr std::uintmax_t kImageSize = std::uintmax_t{128} << 20;

// `name` on the search path, or in the system directories, which a user's
// search path may leave out; empty when it is nowhere.
std::string FindProgram(const std::string& name) {
  std::vector<std::string> directories;
  if (const char* search = std::getenv("PATH")) {
    std::istringstream parts(search);
    for (std::string directory; std::getline(parts, directory, ':');) {
      directories.push_back(directory);
    }
  }
  directories.insert(directories.end(), {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  for (const std::string& directory : directories) {
    const fs::path candidate = fs::path(directory) / name;
    if (!directory.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

// Runs `words` with its standard streams on the null device and returns its
// exit code, or -1 when it could not be started or ended by a signal.
int Run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null",
                                     fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = -1;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool IsFuseMount(const fs::path& directory) {
  struct statfs status {};
  return ::statfs(directory.c_str(), &status) == 0 && status.f_type == kFuseMagic;
}

}  // namespace

VfatFolder::VfatFolder() : mount_point_(scratch_.native("mount")) {
  const std::string make = FindProgram("mkfs.vfat");
  const std::string mount = FindProgram("fusefat");
  if (make.empty() || mount.empty()) {
    why_not_ = "mkfs.vfat or fusefat is missing (Debian packages dosfstools and fusefat)";
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "/dev/fuse cannot be used here";
    return;
  }
  const fs::path image = scratch_.native("fat.img");
  fs::create_directory(mount_point_);
  scratch_.WriteFile("fat.img", "");
  fs::resize_file(image, kImageSize);  // sparse
  if (Run({make, image.string()}) != 0) {
    why_not_ = "mkfs.vfat failed";
    return;
  }
  if (Run({mount, "-o", "rw+", image.string(), mount_point_.string()}) != 0 ||
      !IsFuseMount(mount_point_)) {
    why_not_ = "fusefat could not mount a FAT image here";
    return;
  }
  mounted_ = true;
}

VfatFolder::~VfatFolder() {
  if (!mounted_) return;
  const std::string unmount = FindProgram("fusermount");
  // The file system may still be busy for a moment after a run stopped in
  // it; then it is let go as soon as it is not.
  for (int attempt = 0; attempt < 50 && IsFuseMount(mount_point_); ++attempt) {
    if (Run({unmount, "-u", mount_point_.string()}) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  Run({unmount, "-u", "-z", mount_point_.string()});
}

fs::path VfatFolder::native(std::string_view relative) const {
  return relative.empty() ? mount_point_ : scratch_.native("mount\\" + std::string(relative));
}

std::string VfatFolder::path(std::string_view relative) const { return ToolPath(native(relative)); }

}  // namespace vorna::test
