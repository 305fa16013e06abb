#pragma once

// How much CPU time the Linux control groups of a process allow, read from
// the kernel's text files. Pure parsing: the files come through a callback,
// so that the rules can be checked against made-up file systems.

#include <functional>
#include <optional>
#include <string>

namespace vorna::core {

// The whole content of a small text file at a native path ("/" separators),
// or nullopt when it cannot be read.
using ReadTextFile = std::function<std::optional<std::string>(const std::string& path)>;

// The processors' worth of CPU time the process's control groups allow,
// rounded up: quota divided by period from cgroup v2 "cpu.max" and from
// cgroup v1 "cpu.cfs_quota_us" and "cpu.cfs_period_us", the tightest of the
// process's own group and every group above it. The groups are found
// through "/proc/self/cgroup" and "/proc/self/mountinfo". Nullopt when no
// group sets a quota, or none can be read.
std::optional<unsigned> CgroupCpuLimit(const ReadTextFile& read);

}  // namespace vorna::core