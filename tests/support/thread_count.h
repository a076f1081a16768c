#pragma once
// Counting the threads of the test process, to show that no worker outlives
// the pool or run that started it.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <thread>

namespace thread_count {

// Threads of this process, from the kernel's own list.
inline std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// The kernel lists a joined thread until it has reaped it, a moment after
// the join (on a loaded machine, a long moment); a thread that still runs
// stays listed.
inline std::size_t ThreadsOnceJoinedOnesAreGone(std::size_t expected) {
    std::size_t now = ThreadsOfThisProcess();
    for (int i = 0; i < 5000 && now > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = ThreadsOfThisProcess();
    }
    return now;
}

// The count to compare with later. A sanitizer runtime starts a helper
// thread of its own at the process's first thread creation; starting and
// joining one thread first makes that helper part of the baseline. The
// joined thread itself must be gone from the list before counting, or the
// baseline would hold one thread too many whenever the kernel is slow to
// reap it: its own entry in the list tells, whatever else the count holds.
inline std::size_t Baseline() {
    pid_t joined = 0;
    std::thread([&joined] { joined = gettid(); }).join();
    const std::filesystem::path entry =
        std::filesystem::path("/proc/self/task") / std::to_string(joined);
    for (int i = 0; i < 5000 && std::filesystem::exists(entry); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ThreadsOfThisProcess();
}

}  // namespace thread_count
