// The processors a process may use: cgroup quota files read from fixture
// trees laid out as /proc and /sys show them, and the affinity mask of this
// very process.

#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "cpu/cpu.h"
#include "cpu/cpu_limits.h"

namespace FilterSpace {
namespace {

namespace fs = std::filesystem;

TEST(CpuQuotaText, ReadsWholeProcessorsRoundedUp) {
    struct Case {
        const char* text;
        std::optional<std::int32_t> processors;
    };
    for (const Case& c :
         {Case{"200000 100000\n", 2}, Case{"150000 100000", 2}, Case{"50000 100000", 1},
          Case{"100000 100000", 1}, Case{"max 100000\n", std::nullopt}, Case{"", std::nullopt},
          Case{"-1 100000", std::nullopt}, Case{"12x 100000", std::nullopt},
          Case{"100000", std::nullopt}, Case{"100000 0", std::nullopt}})
        EXPECT_EQ(CpuMaxProcessors(c.text), c.processors) << '"' << c.text << '"';
    EXPECT_EQ(CfsQuotaProcessors("-1\n", "100000\n"), std::nullopt);  // v1: no quota
    EXPECT_EQ(CfsQuotaProcessors("250000\n", "100000\n"), 3);
    EXPECT_EQ(CfsQuotaProcessors("1000\n", "100000\n"), 1);
}

// A made-up /proc/self and cgroup tree under a scratch folder.
class CgroupFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "cgroup-fixture-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override { fs::remove_all(root_); }

    void Write(const fs::path& relative, const std::string& text) {
        const fs::path path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::optional<std::int32_t> Limit() {
        return CgroupCpuLimit({root_ / "proc/mountinfo", root_ / "proc/cgroup", root_});
    }

    fs::path root_;
};

constexpr const char* kUnifiedMount =
    "30 23 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
constexpr const char* kV1CpuMount =
    "20 19 0:18 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid - cgroup cgroup rw,cpu,cpuacct\n"
    "21 19 0:19 / /sys/fs/cgroup/cpuset rw,nosuid - cgroup cgroup rw,cpuset\n";

TEST_F(CgroupFixture, UnifiedHierarchyTakesTheLowestQuotaOnThePathUp) {
    Write("proc/mountinfo", std::string("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n") + kUnifiedMount);
    Write("proc/cgroup", "0::/user.slice/job.scope\n");
    Write("sys/fs/cgroup/user.slice/job.scope/cpu.max", "max 100000\n");
    EXPECT_EQ(Limit(), std::nullopt);
    Write("sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n");
    EXPECT_EQ(Limit(), 3);  // the parent's quota binds its children
    Write("sys/fs/cgroup/user.slice/job.scope/cpu.max", "150000 100000\n");
    EXPECT_EQ(Limit(), 2);
}

TEST_F(CgroupFixture, VersionOneReadsTheCpuControllersHierarchy) {
    Write("proc/mountinfo", kV1CpuMount);
    Write("proc/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/batch/job7\n1:name=systemd:/batch/job7\n");
    Write("sys/fs/cgroup/cpu,cpuacct/batch/job7/cpu.cfs_quota_us", "-1\n");
    Write("sys/fs/cgroup/cpu,cpuacct/batch/job7/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Limit(), std::nullopt);
    Write("sys/fs/cgroup/cpu,cpuacct/batch/job7/cpu.cfs_quota_us", "400000\n");
    EXPECT_EQ(Limit(), 4);
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "100000\n");  // the top one
    Write("sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n");
    EXPECT_EQ(Limit(), 1);
}

TEST_F(CgroupFixture, AContainerSeesItsOwnCgroupAtTheMountPoint) {
    // Without a cgroup namespace the mount shows only the container's part
    // of the hierarchy, while /proc/self/cgroup names the host's path.
    Write("proc/mountinfo",
          "40 39 0:30 /docker/abc123 /sys/fs/cgroup ro,nosuid - cgroup2 cgroup rw\n");
    Write("proc/cgroup", "0::/docker/abc123\n");
    Write("sys/fs/cgroup/cpu.max", "250000 100000\n");
    EXPECT_EQ(Limit(), 3);
    // A path outside what the mount shows: the mount point's own quota.
    Write("proc/cgroup", "0::/elsewhere\n");
    EXPECT_EQ(Limit(), 3);
}

TEST_F(CgroupFixture, HybridMachinesTakeTheLowerOfBothAndSpacesInPathsAreUnescaped) {
    Write("proc/mountinfo",
          std::string(kV1CpuMount) +
              "31 23 0:27 / /sys/fs/cgroup/un\\040ified rw - cgroup2 cgroup2 rw\n");
    Write("proc/cgroup", "4:cpu,cpuacct:/a\n0::/a\n");
    Write("sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_quota_us", "600000");
    Write("sys/fs/cgroup/cpu,cpuacct/a/cpu.cfs_period_us", "100000");
    Write("sys/fs/cgroup/un ified/a/cpu.max", "200000 100000");
    EXPECT_EQ(Limit(), 2);
}

TEST_F(CgroupFixture, NothingToReadIsNoLimit) {
    EXPECT_EQ(Limit(), std::nullopt);  // no files at all
    Write("proc/mountinfo", "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n");
    Write("proc/cgroup", "0::/\n");
    EXPECT_EQ(Limit(), std::nullopt);  // no cgroup file system mounted
    Write("proc/mountinfo", kUnifiedMount);
    Write("sys/fs/cgroup/cpu.max", "garbage");
    EXPECT_EQ(Limit(), std::nullopt);
}

// The real process: the count follows the affinity mask as it changes.
TEST(UsableProcessors, FollowTheAffinityMask) {
    cpu_set_t original;
    ASSERT_EQ(::sched_getaffinity(0, sizeof original, &original), 0);
    const int allowed = CPU_COUNT(&original);
    ASSERT_EQ(AffinityProcessorCount(), allowed);
    EXPECT_LE(UsableProcessorCount(), allowed);
    EXPECT_GE(UsableProcessorCount(), 1);
    if (allowed < 2) GTEST_SKIP() << "one CPU only: the mask cannot be narrowed";

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) {
            CPU_SET(cpu, &one);
            break;
        }
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const std::int32_t narrowed = UsableProcessorCount();
    ASSERT_EQ(::sched_setaffinity(0, sizeof original, &original), 0);
    EXPECT_EQ(narrowed, 1);
    EXPECT_GE(LogicalProcessorCount(), allowed);  // the machine's count stays what it was
}

}  // namespace
}  // namespace FilterSpace
