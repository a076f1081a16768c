#pragma once
// Counting the threads of the test process, to show that no worker outlives
// the pool or run that started it.

#include <chrono>
#include <cstddef>
#include <filesystem>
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
// the join; a thread that still runs stays listed.
inline std::size_t ThreadsOnceJoinedOnesAreGone(std::size_t expected) {
    std::size_t now = ThreadsOfThisProcess();
    for (int i = 0; i < 1000 && now > expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        now = ThreadsOfThisProcess();
    }
    return now;
}

// The count to compare with later. A sanitizer runtime starts a helper
// thread of its own at the process's first thread creation; starting and
// joining one thread first makes that helper part of the baseline.
inline std::size_t Baseline() {
    const std::size_t before = ThreadsOfThisProcess();
    std::thread([] {}).join();
    // At most one helper more than before, once the joined thread is reaped.
    return ThreadsOnceJoinedOnesAreGone(before + 1);
}

}  // namespace thread_count
