// The processors a process may use, from its affinity mask and the CPU
// quota of its control group.

#include "cpu/cpu_limits.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "cpu/cpu.h"

namespace FilterSpace {
namespace {

std::string_view Trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The whole text as one integer, or none.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    text = Trimmed(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

std::optional<std::int32_t> QuotaProcessors(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    const std::int64_t whole = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(whole, 1, std::int64_t{INT32_MAX}));
}

// A file of /proc or /sys, in as few system calls as it takes: these are
// read on every run, and a failed open (no quota file) is the common case.
std::optional<std::string> ReadSmallFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ::close(fd);
            if (got < 0) return std::nullopt;
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
        // A short read of a kernel attribute file is the whole of it.
        if (static_cast<std::size_t>(got) < sizeof chunk && text.back() == '\n') {
            ::close(fd);
            return text;
        }
    }
}

std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
         start = at + 1)
        parts.push_back(text.substr(start, at - start));
    parts.push_back(text.substr(start));
    return parts;
}

// mountinfo writes space, tab, newline and backslash in paths as \ooo.
std::string Unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto octal = [&](std::size_t at) { return text[at] >= '0' && text[at] <= '7'; };
        if (text[i] == '\\' && i + 3 < text.size() && octal(i + 1) && octal(i + 2) &&
            octal(i + 3)) {
            out.push_back(static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 +
                                            (text[i + 3] - '0')));
            i += 3;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// A cgroup file system as mounted: where, and which part of the hierarchy
// the mount shows.
struct CgroupMount {
    std::filesystem::path mount_point;
    std::string root;  // the hierarchy's path at the mount point, "/" for all of it
};

struct CgroupMounts {
    std::optional<CgroupMount> unified;  // cgroup2
    std::optional<CgroupMount> cpu;      // cgroup v1 with the cpu controller
};

bool HasOption(std::string_view options, std::string_view wanted) {
    for (const std::string_view option : Split(options, ','))
        if (option == wanted) return true;
    return false;
}

CgroupMounts FindMounts(const std::string& mountinfo) {
    CgroupMounts mounts;
    std::istringstream lines(mountinfo);
    for (std::string line; std::getline(lines, line);) {
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // id, parent, device, root, mount point, options, [optional...], -,
        // type, source, super options
        if (fields.size() < 6 || dash == fields.end() || fields.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        const std::string_view super_options = dash[3];
        CgroupMount mount{Unescaped(fields[4]), Unescaped(fields[3])};
        if (type == "cgroup2" && !mounts.unified)
            mounts.unified = mount;
        else if (type == "cgroup" && !mounts.cpu && HasOption(super_options, "cpu"))
            mounts.cpu = mount;
    }
    return mounts;
}

// The process's cgroup paths: the unified one ("0::PATH") and the one of
// the v1 hierarchy that holds the cpu controller.
struct SelfCgroups {
    std::optional<std::string> unified;
    std::optional<std::string> cpu;
};

SelfCgroups ReadSelfCgroups(const std::string& text) {
    SelfCgroups self;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string_view controllers =
            std::string_view(line).substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            self.unified = path;
        else if (HasOption(controllers, "cpu"))
            self.cpu = path;
    }
    return self;
}

// The folder of the process's cgroup inside the mount: the cgroup path
// relative to the mount's root. A path outside that root (a container that
// sees the host's paths) leaves the mount point itself.
std::filesystem::path CgroupFolder(const std::filesystem::path& root, const CgroupMount& mount,
                                   const std::string& cgroup_path) {
    const std::filesystem::path mounted = root / mount.mount_point.relative_path();
    std::string relative = cgroup_path;
    if (mount.root != "/") {
        if (relative.compare(0, mount.root.size(), mount.root) == 0 &&
            (relative.size() == mount.root.size() || relative[mount.root.size()] == '/'))
            relative.erase(0, mount.root.size());
        else
            relative.clear();
    }
    return (mounted / std::filesystem::path(relative).relative_path()).lexically_normal();
}

// The folders from `folder` up to and including `top`, lowest first.
std::vector<std::filesystem::path> FoldersUpTo(std::filesystem::path folder,
                                               const std::filesystem::path& top) {
    std::vector<std::filesystem::path> folders;
    const std::filesystem::path stop = top.lexically_normal();
    const std::size_t stop_length = stop.string().size();
    while (folder.string().size() >= stop_length) {
        folders.push_back(folder);
        if (folder == stop || folder == folder.parent_path()) break;
        folder = folder.parent_path();
    }
    return folders;
}

// The quota files of the process's cgroup and its ancestors: where they
// are takes the mount table to find, what they say is read on every call.
struct QuotaFiles {
    std::vector<std::filesystem::path> cpu_max;    // v2 folders
    std::vector<std::filesystem::path> cfs_quota;  // v1 folders
};

QuotaFiles FindQuotaFiles(const CgroupFiles& files) {
    QuotaFiles found;
    const auto mountinfo = ReadSmallFile(files.mountinfo);
    const auto self_text = ReadSmallFile(files.self_cgroup);
    if (!mountinfo || !self_text) return found;
    const CgroupMounts mounts = FindMounts(*mountinfo);
    const SelfCgroups self = ReadSelfCgroups(*self_text);
    if (mounts.unified && self.unified)
        found.cpu_max = FoldersUpTo(CgroupFolder(files.root, *mounts.unified, *self.unified),
                                    files.root / mounts.unified->mount_point.relative_path());
    if (mounts.cpu && self.cpu)
        found.cfs_quota = FoldersUpTo(CgroupFolder(files.root, *mounts.cpu, *self.cpu),
                                      files.root / mounts.cpu->mount_point.relative_path());
    return found;
}

std::optional<std::int32_t> Lower(std::optional<std::int32_t> a, std::optional<std::int32_t> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

std::optional<std::int32_t> LowestQuota(const QuotaFiles& files) {
    std::optional<std::int32_t> lowest;
    for (const auto& folder : files.cpu_max)
        if (const auto text = ReadSmallFile(folder / "cpu.max"))
            lowest = Lower(lowest, CpuMaxProcessors(*text));
    for (const auto& folder : files.cfs_quota) {
        const auto quota = ReadSmallFile(folder / "cpu.cfs_quota_us");
        // -1, no quota, needs no period.
        if (!quota || Trimmed(*quota) == "-1") continue;
        const auto period = ReadSmallFile(folder / "cpu.cfs_period_us");
        if (quota && period) lowest = Lower(lowest, CfsQuotaProcessors(*quota, *period));
    }
    return lowest;
}

}  // namespace

std::optional<std::int32_t> CpuMaxProcessors(std::string_view cpu_max) {
    const std::vector<std::string_view> parts = Split(Trimmed(cpu_max), ' ');
    if (parts.size() != 2 || parts[0] == "max") return std::nullopt;
    const auto quota = WholeNumber(parts[0]);
    const auto period = WholeNumber(parts[1]);
    if (!quota || !period) return std::nullopt;
    return QuotaProcessors(*quota, *period);
}

std::optional<std::int32_t> CfsQuotaProcessors(std::string_view quota_us,
                                               std::string_view period_us) {
    const auto quota = WholeNumber(quota_us);
    const auto period = WholeNumber(period_us);
    if (!quota || !period) return std::nullopt;
    return QuotaProcessors(*quota, *period);
}

std::optional<std::int32_t> CgroupCpuLimit(const CgroupFiles& files) {
    return LowestQuota(FindQuotaFiles(files));
}

std::int32_t AffinityProcessorCount() {
    // A set as large as the kernel's CPU numbers need: grown until
    // sched_getaffinity accepts it (machines of more than 1024 CPUs).
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
        struct Free {
            void operator()(cpu_set_t* set) const { CPU_FREE(set); }
        };
        const std::unique_ptr<cpu_set_t, Free> set(CPU_ALLOC(cpus));
        if (!set) break;
        CPU_ZERO_S(bytes, set.get());
        if (::sched_getaffinity(0, bytes, set.get()) == 0)
            return std::max(1, CPU_COUNT_S(bytes, set.get()));
        if (errno != EINVAL) break;
    }
    return LogicalProcessorCount();
}

std::int32_t UsableProcessorCount() {
    const std::int32_t affinity = AffinityProcessorCount();
    // A process stays in its cgroup (moving it is rare and deliberate), so
    // the files are looked for once; their quotas may change at any time.
    static const QuotaFiles files = FindQuotaFiles({});
    const std::optional<std::int32_t> quota = LowestQuota(files);
    return std::max(1, quota ? std::min(affinity, *quota) : affinity);
}

}  // namespace FilterSpace
