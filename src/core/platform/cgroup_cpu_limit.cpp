#include "core/platform/cgroup_cpu_limit.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace vorna::core {
namespace {

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t cut = text.find(separator);
    parts.push_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return parts;
    text.remove_prefix(cut + 1);
  }
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return text;
}

std::optional<std::int64_t> ParseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// Whole processors for `quota` microseconds of CPU time in every `period`,
// rounded up; nullopt for no quota (a negative one means none in v1).
std::optional<unsigned> ProcessorsFor(std::optional<std::int64_t> quota,
                                      std::optional<std::int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const std::int64_t whole = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(
      std::clamp<std::int64_t>(whole, 1, std::numeric_limits<unsigned>::max()));
}

// mountinfo escapes blanks and backslashes in paths as three octal digits.
std::string Unescape(std::string_view field) {
  std::string text;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() &&
        std::all_of(field.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    field.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      text += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                (field[i + 3] - '0'));
      i += 3;
    } else {
      text += field[i];
    }
  }
  return text;
}

// One control-group hierarchy of the process: where it is mounted, and the
// directory of the process's own group in it.
struct Hierarchy {
  bool version2 = false;
  std::string mount_point;
  std::string group;  // below mount_point, "" or beginning with "/"
};

struct Mount {
  std::string root;
  std::string point;
};

// The cgroup2 mount and the v1 mount that carries the cpu controller.
struct Mounts {
  std::optional<Mount> version2;
  std::optional<Mount> cpu;
};

Mounts FindMounts(std::string_view mountinfo) {
  Mounts mounts;
  for (std::string_view line : Split(mountinfo, '\n')) {
    const std::vector<std::string_view> fields = Split(line, ' ');
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) continue;
    const std::string_view type = dash[1];
    const std::vector<std::string_view> options = Split(dash[3], ',');
    Mount mount{Unescape(fields[3]), Unescape(fields[4])};
    if (type == "cgroup2" && !mounts.version2) {
      mounts.version2 = std::move(mount);
    } else if (type == "cgroup" && !mounts.cpu &&
               std::find(options.begin(), options.end(), "cpu") != options.end()) {
      mounts.cpu = std::move(mount);
    }
  }
  return mounts;
}

// The group's directory below the mount; nullopt when the mount does not
// show it (the mount's root lies elsewhere in the hierarchy).
std::optional<std::string> BelowMount(std::string_view group, const Mount& mount) {
  if (mount.root == "/") return std::string(group == "/" ? "" : group);
  if (group == mount.root) return std::string();
  if (group.starts_with(mount.root) && group.substr(mount.root.size()).starts_with("/")) {
    return std::string(group.substr(mount.root.size()));
  }
  return std::nullopt;
}

std::vector<Hierarchy> FindHierarchies(std::string_view cgroups, const Mounts& mounts) {
  std::vector<Hierarchy> found;
  for (std::string_view line : Split(cgroups, '\n')) {
    // "hierarchy-id:controllers:path"; the path may itself hold colons.
    const std::size_t first = line.find(':');
    const std::size_t second =
        first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, first);
    const std::vector<std::string_view> controllers =
        Split(line.substr(first + 1, second - first - 1), ',');
    const std::string_view group = line.substr(second + 1);
    const bool version2 = id == "0" && controllers == std::vector<std::string_view>{""};
    const bool cpu = std::find(controllers.begin(), controllers.end(), "cpu") != controllers.end();
    const std::optional<Mount>& mount = version2 ? mounts.version2 : mounts.cpu;
    if ((!version2 && !cpu) || !mount) continue;
    if (std::optional<std::string> below = BelowMount(group, *mount)) {
      found.push_back({version2, mount->point, std::move(*below)});
    }
  }
  return found;
}

// The quota one group directory sets, if any.
std::optional<unsigned> GroupLimit(const ReadTextFile& read, const Hierarchy& hierarchy,
                                   const std::string& directory) {
  if (hierarchy.version2) {
    const std::optional<std::string> cpu_max = read(directory + "/cpu.max");
    if (!cpu_max) return std::nullopt;
    const std::vector<std::string_view> values = Split(Trim(*cpu_max), ' ');
    if (values[0] == "max") return std::nullopt;
    return ProcessorsFor(ParseInteger(values[0]),
                         values.size() > 1 ? ParseInteger(values[1]) : std::nullopt);
  }
  const std::optional<std::string> quota = read(directory + "/cpu.cfs_quota_us");
  const std::optional<std::string> period = read(directory + "/cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  return ProcessorsFor(ParseInteger(Trim(*quota)), ParseInteger(Trim(*period)));
}

}  // namespace

std::optional<unsigned> CgroupCpuLimit(const ReadTextFile& read) {
  const std::optional<std::string> cgroups = read("/proc/self/cgroup");
  const std::optional<std::string> mountinfo = read("/proc/self/mountinfo");
  if (!cgroups || !mountinfo) return std::nullopt;

  std::optional<unsigned> tightest;
  for (const Hierarchy& hierarchy : FindHierarchies(*cgroups, FindMounts(*mountinfo))) {
    // From the process's own group up to the top of the mount.
    std::string group = hierarchy.group;
    for (;;) {
      if (const std::optional<unsigned> limit =
              GroupLimit(read, hierarchy, hierarchy.mount_point + group)) {
        tightest = tightest ? std::min(*tightest, *limit) : *limit;
      }
      if (group.empty()) break;
      group.resize(group.rfind('/'));
    }
  }
  return tightest;
}

}  // namespace vorna::core