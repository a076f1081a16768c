// A host thread sets the stop flag at a random moment of a multi-core run:
// the run still returns, only ever removes object pixels, and leaves the
// counters equal and the flag cleared.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "run/run_support.h"

namespace run_test {
namespace {

TEST(StopFlag, HostStopsRunsAtRandomMoments) {
    const host_tree::HostImage image = Disks(700, 500, 2, 77);
    std::mt19937 rng(4242);
    int stops = 0;
    for (int round = 0; round < 30; ++round) {
        HostRun run(image, 0, 1);
        const std::int32_t pixels = image.width * image.height;
        // The moment: a random point of a pass, as the host sees it through
        // its processed counter; never the settled counter of a finished run.
        const std::int32_t threshold = std::uniform_int_distribution<std::int32_t>(1, pixels / 2)(rng);
        std::atomic<bool> done{false};
        std::atomic<bool> stopped{false};
        std::thread host([&] {
            const std::atomic_ref<std::int32_t> processed(run.hooks.processed);
            const std::atomic_ref<std::int32_t> total(run.hooks.total);
            while (!done.load()) {
                const std::int32_t now = processed.load();
                if (total.load() == pixels && now >= threshold && now < pixels) {
                    std::atomic_ref<std::int32_t>(run.hooks.stop).store(1);
                    stopped.store(true);
                    return;
                }
                std::this_thread::yield();
            }
        });
        ExecuteThroughExport(run.tree);
        done.store(true);
        host.join();
        EXPECT_TRUE(OnlyRemoved(run.input, run.output)) << "round " << round;
        EXPECT_EQ(run.hooks.processed, run.hooks.total);
        EXPECT_EQ(run.hooks.total, pixels);
        EXPECT_EQ(run.hooks.stop, 0) << "round " << round;
        stops += stopped.load() ? 1 : 0;
    }
    EXPECT_GT(stops, 0) << "the host never got to stop a run";
}

}  // namespace
}  // namespace run_test
