// Resolving every symbolic link along a path, one element at a time.

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <utility>

#include "core/platform/os.h"
#include "core/platform/path.h"
#include "core/platform/posix/support.h"

namespace vorna::core::os {

Result<std::string> ResolveLinks(std::string_view path) {
  // Walks the path one element at a time, replacing each link by its target
  // and going on from there, like the OS does when it opens the path.
  std::string pending(path);    // what is left to resolve
  std::string resolved;         // resolved so far, without a trailing separator
  bool absolute = !pending.empty() && pending[0] == '\\';
  if (absolute) resolved = "\\";
  std::size_t pos = absolute ? 1 : 0;
  int links = 0;

  auto parent_end = [&]() -> std::size_t {
    const std::size_t cut = resolved.rfind('\\');
    if (cut == std::string::npos) return 0;
    return cut == 0 ? 1 : cut;
  };

  while (pos < pending.size()) {
    std::size_t end = pending.find('\\', pos);
    if (end == std::string::npos) end = pending.size();
    const std::string element = pending.substr(pos, end - pos);
    pos = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      const std::size_t last = resolved.rfind('\\');
      const std::string_view last_element =
          std::string_view(resolved).substr(last == std::string::npos ? 0 : last + 1);
      if (resolved.empty() || last_element == "..") {
        if (!resolved.empty()) resolved += '\\';
        resolved += "..";
      } else if (resolved != "\\") {
        resolved.resize(parent_end());
      }
      continue;
    }
    if (!resolved.empty() && resolved.back() != '\\') resolved += '\\';
    resolved += element;

    auto [info, error] = Lstat(resolved);
    if (error) return {{}, std::move(error)};
    if (info.type != FileType::symlink) {
      if (!info.is_directory() && pos < pending.size()) {
        return {{}, ErrnoError("lstat", resolved, ENOTDIR)};
      }
      continue;
    }
    if (++links > 255) return {{}, Error::Os("resolve", path, "too many links")};

    std::string native;
    if (Error e = ToNative("readlink", resolved, native)) return {{}, std::move(e)};
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(native.c_str(), target.data(), target.size());
    if (n < 0) return {{}, ErrnoError("readlink", resolved, errno)};
    target.resize(static_cast<std::size_t>(n));
    target = FromNative(target);

    const std::string rest = pos < pending.size() ? pending.substr(pos) : std::string();
    pending = rest.empty() ? target : target + '\\' + rest;
    if (!target.empty() && target[0] == '\\') {
      resolved.assign(1, '\\');
      pos = 1;
    } else {
      resolved.resize(parent_end());
      pos = 0;
    }
  }
  return {path::Clean(resolved), {}};
}

}  // namespace vorna::core::os