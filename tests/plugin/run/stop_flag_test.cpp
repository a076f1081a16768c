// A host thread sets the stop flag at a random moment of a multi-core run:
// the run still returns, only ever removes object pixels, and leaves the
// counters equal and the flag cleared.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>

#include "support/run_support.h"

namespace run_test {
namespace {

TEST(StopFlag, HostStopsRunsAtRandomMoments) {
    const host_tree::HostImage image = Disks(700, 500, 2, 77);
    std::mt19937 rng(4242);
    int stops = 0;
    for (int round = 0; round < 30; ++round) {
        HostRun run(image, 0, 1);
        std::int32_t passes = -1;
        run.tree.SetAddress(u"Processing_Passes", &passes);
        const std::int32_t pixels = image.width * image.height;
        // The moment: a random point of a random early pass, as the host
        // sees it through its pass counter; the processed counter moves in
        // steps too large to aim at within a pass of an image this small.
        const std::int32_t after_passes = std::uniform_int_distribution<std::int32_t>(0, 5)(rng);
        const auto delay =
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60)(rng));
        std::atomic<bool> done{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> watching{false};
        std::thread host([&] {
            const std::atomic_ref<std::int32_t> finished(passes);
            watching.store(true);
            while (!done.load()) {
                if (finished.load() >= after_passes) {
                    const auto until = std::chrono::steady_clock::now() + delay;
                    while (!done.load() && std::chrono::steady_clock::now() < until) {
                    }
                    if (done.load()) return;
                    std::atomic_ref<std::int32_t>(run.hooks.stop).store(1);
                    stopped.store(true);
                    return;
                }
            }
        });
        // The run starts once the host watches it.
        while (!watching.load()) std::this_thread::yield();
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
