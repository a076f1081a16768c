// How many threads thin's run uses: the CPUs it may use by its affinity
// mask (taskset) or its cgroup's CPU quota, or what --threads says. The
// --stats line "threads: N" counts the threads the run actually had.

#include <sched.h>

#include <fstream>
#include <string>
#include <vector>

#include "host_support.h"

namespace {

using namespace host_test;

// Large enough to be worth many threads and to run for a while.
class ThreadCount : public ::testing::Test {
  protected:
    void SetUp() override {
        if (kThinProgram.empty()) GTEST_SKIP() << "thin is not built";
        WriteFile(dir_ / "large.pbm", PbmBytes(Rectangle(3000, 3000, 100)));
    }
    std::vector<std::string> StatsRun() const {
        std::vector<std::string> args{kThinProgram};
#ifdef THINNING_PLUGIN_PATH
        args.insert(args.end(), {"--plugin", THINNING_PLUGIN_PATH});
#endif
        args.insert(args.end(), {"--stats", (dir_ / "large.pbm").string(),
                                 (dir_ / "large-skeleton.png").string()});
        return args;
    }
    static std::string ThreadsLine(const ProcessResult& r) {
        const auto at = r.out.find("threads:");
        if (at == std::string::npos) return "";
        const auto start = r.out.find_first_not_of(' ', at + 8);
        return r.out.substr(start, r.out.find('\n', at) - start);
    }

    ScratchDir dir_;
};

// The first `count` CPUs of this process's own mask, as taskset's list.
std::string FirstCpus(int count) {
    cpu_set_t mask;
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return "";
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu)
        if (CPU_ISSET(cpu, &mask)) {
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
            --count;
        }
    return count == 0 ? list : "";
}

TEST_F(ThreadCount, TasksetLimitsTheRunAndThreadsAsksForLess) {
    if (!fs::exists("/usr/bin/taskset")) GTEST_SKIP() << "taskset (util-linux) is not installed";
    struct Case {
        int cpus;
        std::vector<std::string> options;
        const char* threads;
    };
    for (const Case& c : {Case{2, {}, "2"}, Case{3, {}, "3"}, Case{3, {"--threads", "2"}, "2"},
                          Case{3, {"--single-thread"}, "1"}}) {
        const std::string cpus = FirstCpus(c.cpus);
        if (cpus.empty()) GTEST_SKIP() << "fewer than " << c.cpus << " CPUs to run on";
        std::vector<std::string> args = StatsRun();
        args.insert(args.begin() + 1, c.options.begin(), c.options.end());
        args.insert(args.begin(), {"-c", cpus});
        const ProcessResult r = RunProgram("/usr/bin/taskset", args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(ThreadsLine(r), c.threads) << "taskset -c " << cpus << "\n" << r.out;
    }
}

// A cgroup of its own with a quota of two CPUs, where the machine lets the
// test make one (root, a cgroup file system that is writable).
TEST_F(ThreadCount, ACgroupCpuQuotaLimitsTheRun) {
    if (FirstCpus(3).empty()) GTEST_SKIP() << "fewer than 3 CPUs: a quota of 2 would not show";
    const std::string name = "thin-test-" + std::to_string(::getpid());
    fs::path group;
    std::string quota_file, quota;
    std::error_code ec;
    if (fs::exists("/sys/fs/cgroup/cgroup.controllers") &&
        fs::create_directory("/sys/fs/cgroup/" + name, ec)) {
        group = "/sys/fs/cgroup/" + name;
        quota_file = "cpu.max";
        quota = "200000 100000";
    } else if (fs::is_directory("/sys/fs/cgroup/cpu") &&
               fs::create_directory("/sys/fs/cgroup/cpu/" + name, ec)) {
        group = "/sys/fs/cgroup/cpu/" + name;
        quota_file = "cpu.cfs_quota_us";
        quota = "200000";  // of the default period of 100000
    } else {
        GTEST_SKIP() << "cannot make a cgroup here (needs root and a writable cgroup file "
                        "system): "
                     << ec.message();
    }
    struct Remove {
        fs::path group;
        ~Remove() { ::rmdir(group.c_str()); }
    } remove{group};
    {
        std::ofstream out(group / quota_file);
        out << quota << '\n';
        out.flush();
        if (!out) GTEST_SKIP() << "the cgroup takes no CPU quota (" << group / quota_file << ")";
    }
    std::string command = "echo $$ > " + (group / "cgroup.procs").string() + " && exec";
    for (const std::string& a : StatsRun()) command += " '" + a + "'";
    const ProcessResult r = RunProgram("/bin/sh", {"-c", command});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(ThreadsLine(r), "2") << r.out;
}

}  // namespace
