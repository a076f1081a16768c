#pragma once
// How many processors this process may keep busy: the CPUs of its affinity
// mask (taskset, cpusets, a container's --cpuset-cpus), cut down to the CPU
// quota of its control group (a container's --cpus, systemd's CPUQuota=),
// rounded up. Every "use every processor" in the code base means this count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace FilterSpace {

// The processors this process may use, at least 1: the smaller of the
// affinity mask's CPU count and the cgroup CPU quota (rounded up) of the
// process's cgroup and each of its ancestors. Reads the affinity and the
// quota files on every call, so a process moved to other CPUs or given
// another quota sees the new count (which files to read is found once per
// process); callers read it once per run and hand it down.
std::int32_t UsableProcessorCount();

// The CPUs of this process's affinity mask, at least 1 (the machine's
// logical processors where the mask cannot be read).
std::int32_t AffinityProcessorCount();

// Where the cgroup facts live; tests point these at fixture files. Mount
// points named in `mountinfo` are looked up under `root` (/ for the real
// system, a fixture folder in tests).
struct CgroupFiles {
    std::filesystem::path mountinfo = "/proc/self/mountinfo";
    std::filesystem::path self_cgroup = "/proc/self/cgroup";
    std::filesystem::path root = "/";
};

// The lowest CPU quota of the process's cgroup and its ancestors, as whole
// processors rounded up (at least 1), from cgroup v2 cpu.max or v1
// cpu.cfs_quota_us / cpu.cfs_period_us; none when no quota is set or the
// files cannot be read.
std::optional<std::int32_t> CgroupCpuLimit(const CgroupFiles& files = {});

// One cgroup v2 cpu.max ("QUOTA PERIOD", or "max PERIOD" for no limit) as
// processors, rounded up; none for "max" or text that is not a quota.
std::optional<std::int32_t> CpuMaxProcessors(std::string_view cpu_max);
// The v1 pair cpu.cfs_quota_us and cpu.cfs_period_us (quota -1: no limit).
std::optional<std::int32_t> CfsQuotaProcessors(std::string_view quota_us,
                                               std::string_view period_us);

}  // namespace FilterSpace
