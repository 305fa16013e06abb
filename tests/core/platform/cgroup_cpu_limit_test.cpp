#include "core/platform/cgroup_cpu_limit.h"

#include <gtest/gtest.h>

#include <map>

namespace vorna::core {
namespace {

using Files = std::map<std::string, std::string>;

// A path that is not in the map reads as nullopt, like a file that cannot be opened, so a case
// lists just the files it needs. The lambda borrows `files`, which outlives the call.
std::optional<unsigned> LimitOn(const Files& files) {
  return CgroupCpuLimit([&](const std::string& path) -> std::optional<std::string> {
    const auto found = files.find(path);
    if (found == files.end()) return std::nullopt;
    return found->second;
  });
}

// The mount's root is `/` and its mount point /sys/fs/cgroup, so group `/app` has its quota in
// /sys/fs/cgroup/app/cpu.max. The ext4 line has to be passed over.
const char kV2Mount[] =
    "22 1 0:21 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "35 22 0:30 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:9 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";

// Two v1 hierarchies are mounted, so the one carrying the cpu controller must be picked by its
// options, not by coming first among the cgroup lines.
const char kV1Mounts[] =
    "22 1 0:21 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "40 35 0:34 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "41 35 0:35 / /sys/fs/cgroup/memory rw,nosuid - cgroup cgroup rw,memory\n";

TEST(CgroupCpuLimit, ReadsTheTightestQuotaOfTheGroupAndItsAncestors) {
  struct Case {
    const char* what;
    Files files;
    std::optional<unsigned> limit;
  };
  // Quota divided by period, rounded up: 150000/100000 gives 2, 20000/100000 gives 1 and
  // 250000/100000 gives 3. With 400000 on the inner group and 200000 on the outer one, the smaller
  // result, 2, wins.
  const Case cases[] = {
      {"no control groups at all", {}, std::nullopt},
      {"v2 without a quota",
       {{"/proc/self/cgroup", "0::/user.slice/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/user.slice/app/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 quota of one and a half processors rounds up",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/app/cpu.max", "150000 100000\n"}},
       2u},
      {"v2 quota below one processor still gives one",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/app/cpu.max", "20000 100000\n"}},
       1u},
      {"v2 quota set on a parent group",
       {{"/proc/self/cgroup", "0::/outer/inner\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/outer/inner/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/outer/cpu.max", "300000 100000\n"}},
       3u},
      {"v2 the tightest of several levels",
       {{"/proc/self/cgroup", "0::/outer/inner\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/outer/inner/cpu.max", "400000 100000\n"},
        {"/sys/fs/cgroup/outer/cpu.max", "200000 100000\n"}},
       2u},
      {"v2 in a container whose mount shows only its own group",
       {{"/proc/self/cgroup", "0::/\n"},
        {"/proc/self/mountinfo",
         "501 500 0:30 / /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       1u},
      {"v2 mount rooted at the group, with a blank escaped in its mount point",
       {{"/proc/self/cgroup", "0::/docker/abc\n"},
        {"/proc/self/mountinfo",
         "501 500 0:30 /docker/abc /cg\\040root ro - cgroup2 cgroup rw\n"},
        {"/cg root/cpu.max", "250000 100000\n"}},
       3u},
      {"v1 cpu controller",
       {{"/proc/self/cgroup", "5:memory:/job\n4:cpu,cpuacct:/job\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "200000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       2u},
      {"v1 without a quota",
       {{"/proc/self/cgroup", "4:cpu,cpuacct:/job\n"},
        {"/proc/self/mountinfo", kV1Mounts},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "-1\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"a group the mount does not show is left alone",
       {{"/proc/self/cgroup", "0::/elsewhere\n"},
        {"/proc/self/mountinfo", "501 500 0:30 /docker/abc /sys/fs/cgroup ro - cgroup2 cgroup rw\n"},
        {"/sys/fs/cgroup/cpu.max", "100000 100000\n"}},
       std::nullopt},
      {"damaged values are no quota",
       {{"/proc/self/cgroup", "0::/app\n"},
        {"/proc/self/mountinfo", kV2Mount},
        {"/sys/fs/cgroup/app/cpu.max", "lots 100000\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(LimitOn(c.files), c.limit) << c.what;
}

}  // namespace
}  // namespace vorna::core