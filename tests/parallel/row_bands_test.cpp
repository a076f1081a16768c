// The run's layout: bands of rows, one thread each for the whole run, the
// two images swapped after every step. What a host sees must not depend on
// it: the bits (padding included), the counters, the stop flag.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/band_run.h"
#include "parallel/row_bands.h"
#include "plugin/image_filter.h"
#include "plugin/run_driver.h"
#include "support/reference_pass.h"
#include "support/run_support.h"
#include "support/thread_count.h"
#include "thinning/thinning.h"

namespace run_test {
namespace {

using FilterSpace::filtersettings;
using FilterSpace::RunFilterPasses;
using FilterSpace::RunOutcome;

struct BandsRun {
    std::vector<std::uint8_t> output;
    RunOutcome outcome;
    host_tree::Hooks hooks;
    std::int32_t passes_hook = -1;
};

BandsRun RunWithThreads(const host_tree::HostImage& image, std::int32_t limit,
                        std::int32_t processors,
                        FilterSpace::PassFunction pass = FilterSpace::FilterCore) {
    host_tree::HostImage input = image, output(image.width, image.height, image.stride);
    std::fill(output.bytes.begin(), output.bytes.end(), std::uint8_t{0x5A});
    BandsRun run;
    filtersettings f = RecordFor(input, output, run.hooks, 1);
    f.FilteringIterationsLimit = limit;
    f.Processing_Passes = &run.passes_hook;
    run.outcome = RunFilterPasses(f, processors, pass, kThreadForAnyImage);
    run.output = output.bytes;
    return run;
}

// The bytes of every row past the pixels: the run must leave them as the
// input had them.
bool PaddingAsInput(const host_tree::HostImage& input, const std::vector<std::uint8_t>& output) {
    const std::int32_t row_bytes = (input.width + 7) / 8;
    for (std::int32_t y = 0; y < input.height; ++y)
        for (std::int32_t i = row_bytes; i < input.stride; ++i) {
            const std::size_t at = static_cast<std::size_t>(y) * input.stride + i;
            if (output[at] != input.bytes[at]) return false;
        }
    return true;
}

TEST(RowBands, EveryThreadCountGivesTheBitsOfOneThread) {
    struct Shape {
        std::int32_t width, height, padding;
    };
    // Fewer rows than threads, one row, narrow and tall, wide and low, large.
    const Shape shapes[] = {{99, 101, 1}, {7, 2857, 2}, {200, 100, 3},   {8000, 100, 5},
                            {64, 3, 0},   {9, 1, 1},    {1203, 1101, 2}, {101, 1500, 4}};
    std::uint32_t seed = 3;
    for (const Shape& shape : shapes) {
        const host_tree::HostImage image =
            DisksAndNoise(shape.width, shape.height, shape.padding, seed++);
        for (const std::int32_t limit : {0, 2}) {
            const BandsRun single = RunWithThreads(image, limit, 1);
            ASSERT_EQ(single.outcome.threads, 1);
            EXPECT_TRUE(PaddingAsInput(image, single.output)) << shape.width << "x" << shape.height;
            if (static_cast<std::int64_t>(shape.width) * shape.height <= 200000) {
                reference::BitImage expected = AsReference(image);
                reference::Run(expected, limit);
                EXPECT_TRUE(single.output == expected.bytes) << shape.width << "x" << shape.height;
            }
            for (const std::int32_t processors : {2, 3, 5, 8, 16, 64}) {
                const BandsRun many = RunWithThreads(image, limit, processors);
                EXPECT_EQ(many.outcome.threads, std::min(processors, shape.height));
                EXPECT_TRUE(many.output == single.output)
                    << shape.width << "x" << shape.height << " limit " << limit << " on "
                    << processors;
                EXPECT_EQ(many.outcome.passes, single.outcome.passes);
                EXPECT_EQ(many.passes_hook, many.outcome.passes);
                EXPECT_EQ(many.hooks.processed, many.hooks.total);
            }
        }
    }
}

// A pass that reports no progress of its own.
bool SilentPass(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                std::int32_t sh, FilterSpace::ProgressSemaphore* updater) {
    filtersettings quiet = *f;
    quiet.Processing_Ptr = nullptr;
    return FilterSpace::FilterCore(&quiet, sx, sy, sw, sh, updater);
}

// Any pass function runs on the layout: the rows a pass wrote are known from
// its progress reports only when the stop flag cut it short.
TEST(RowBands, APassThatReportsNoProgressRunsToTheSameSkeleton) {
    const host_tree::HostImage image = DisksAndNoise(500, 400, 1, 9);
    const BandsRun single = RunWithThreads(image, 0, 1);
    for (const std::int32_t processors : {1, 6}) {
        const BandsRun silent = RunWithThreads(image, 0, processors, SilentPass);
        EXPECT_TRUE(silent.output == single.output) << processors;
        EXPECT_EQ(silent.outcome.passes, single.outcome.passes);
        EXPECT_EQ(silent.hooks.processed, silent.hooks.total);
    }
}

// Small images stay on the calling thread by themselves; the host's thread
// limit and the multi-core switch bound the rest.
TEST(RowBands, ThreadsFollowTheImageSizeAndTheHostsLimit) {
    struct Case {
        std::int32_t side, ncore, thread_limit, processors, threads;
    };
    // A share of 2^20 pixels per thread: 4096 x 4096 is worth 16 threads,
    // 2048 x 2048 four, 1000 x 1000 one.
    const Case cases[] = {{4096, 1, 0, 16, 16},  {4096, 1, 3, 16, 3},   {4096, 1, 1, 16, 1},
                          {4096, 1, -2, 16, 16}, {4096, 1, 40, 16, 16}, {4096, 0, 0, 16, 1},
                          {2048, 1, 0, 16, 4},   {1000, 1, 0, 16, 1},   {4096, 1, 0, 1, 1}};
    for (const Case& c : cases) {
        // Object pixels everywhere: one pass that removes nothing.
        host_tree::HostImage input(c.side, c.side), output(c.side, c.side);
        host_tree::Hooks hooks;
        filtersettings f = RecordFor(input, output, hooks, c.ncore);
        f.nCoreThreads = c.thread_limit;
        const RunOutcome outcome = RunFilterPasses(f, c.processors);
        EXPECT_EQ(outcome.threads, c.threads)
            << c.side << " limit " << c.thread_limit << " on " << c.processors;
        EXPECT_EQ(outcome.passes, 1);
    }
}

// --- the split that the band run and the Python packing share --------------

TEST(RowBands, ForRowBandsCoversEveryRowOnceOnAThreadPerBand) {
    struct Case {
        std::int64_t height, width;
        std::int32_t threads;
        std::int64_t bands;  // what a share of kPixelsPerThread per band gives
    };
    constexpr std::int64_t kShare = FilterSpace::kPixelsPerThread;
    const Case cases[] = {
        {1024, 1024, 8, 1},      // one share: the calling thread alone
        {2048, 2048, 8, 4},      // four shares
        {2048, 2048, 3, 3},      // fewer threads than shares
        {4096, 4096, 0, 1},      // no threads asked for: one
        {3, kShare * 4, 16, 3},  // wide and low: one band per row at most
        {1, kShare * 8, 16, 1},  // one row
        {1001, 4099, 4, 3},      // rows that do not divide evenly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.height << " x " << c.width << " on " << c.threads);
        EXPECT_EQ(FilterSpace::BandsWorthRunning(c.width, c.height, c.threads), c.bands);
        std::mutex mutex;
        std::vector<std::pair<std::int64_t, std::int64_t>> bands;
        std::set<std::thread::id> threads;
        const std::thread::id caller = std::this_thread::get_id();
        bool first_on_caller = false;
        FilterSpace::ForRowBands(c.height, c.width, c.threads, kShare,
                                 [&](std::int64_t first, std::int64_t end) {
                                     const std::lock_guard lock(mutex);
                                     bands.emplace_back(first, end);
                                     threads.insert(std::this_thread::get_id());
                                     if (first == 0)
                                         first_on_caller = std::this_thread::get_id() == caller;
                                 });
        std::sort(bands.begin(), bands.end());
        ASSERT_EQ(static_cast<std::int64_t>(bands.size()), c.bands);
        EXPECT_EQ(static_cast<std::int64_t>(threads.size()), c.bands);
        std::int64_t next = 0;
        for (const auto& [first, end] : bands) {
            EXPECT_EQ(first, next);
            EXPECT_GT(end, first);
            // Bands differ by at most one row.
            EXPECT_LE(end - first, c.height / c.bands + 1);
            next = end;
        }
        EXPECT_EQ(next, c.height);
        EXPECT_TRUE(first_on_caller);
    }
}

// --- a stop that arrives during a pass ----------------------------------------

std::atomic<int> calls_before_stop{0};
std::atomic<std::int32_t> pass_of_stop{0};
std::int32_t* passes_seen = nullptr;

// The pass, raising the host's stop flag itself at a chosen call: the
// moment is the same whatever the machine's speed.
bool PassThatStops(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                   std::int32_t sh, FilterSpace::ProgressSemaphore* updater) {
    if (calls_before_stop.fetch_sub(1) == 1) {
        pass_of_stop.store(std::atomic_ref<std::int32_t>(*passes_seen).load() + 1);
        std::atomic_ref<std::int32_t>(*f->nCoreKillSignal).store(1);
    }
    return FilterSpace::FilterCore(f, sx, sy, sw, sh, updater);
}

std::vector<std::uint8_t> Row(const std::vector<std::uint8_t>& bytes, std::int32_t stride,
                              std::int32_t y) {
    const auto first = bytes.begin() + static_cast<std::ptrdiff_t>(y) * stride;
    return {first, first + stride};
}

// Rows the stopped pass did not reach must hold the image before that pass,
// not the older image the swapped buffer held; the run ends with that pass.
TEST(RowBands, AStopDuringAPassEndsTheRunWithRowsOfThePassOrTheOneBefore) {
    const host_tree::HostImage image = Disks(640, 480, 3, 31, 40);
    int reference_passes = 0;
    {
        reference::BitImage skeleton = AsReference(image);
        reference_passes = static_cast<int>(reference::Run(skeleton, 0).size());
    }
    struct Case {
        std::int32_t threads, stop_at_call;
    };
    const Case cases[] = {{1, 1}, {1, 9}, {4, 1}, {4, 23}, {16, 70}, {7, 200}};
    for (const Case& c : cases) {
        calls_before_stop.store(c.stop_at_call);
        pass_of_stop.store(0);
        host_tree::HostImage input = image, output(image.width, image.height, image.stride);
        host_tree::Hooks hooks;
        std::int32_t passes = -1;
        passes_seen = &passes;
        filtersettings f = RecordFor(input, output, hooks, 1);
        f.Processing_Passes = &passes;
        const RunOutcome outcome = RunFilterPasses(f, c.threads, PassThatStops, kThreadForAnyImage);
        const std::int32_t stopped_in = pass_of_stop.load();
        ASSERT_GT(stopped_in, 0) << "the stop was never raised";
        ASSERT_LT(stopped_in, reference_passes) << "the stop came after the run";
        EXPECT_EQ(outcome.passes, stopped_in) << "the run goes on after the stopped pass";
        EXPECT_EQ(passes, outcome.passes);
        EXPECT_EQ(hooks.stop, 0);
        EXPECT_EQ(hooks.processed, hooks.total);

        reference::BitImage before = AsReference(image), after = AsReference(image);
        if (stopped_in > 1)
            reference::Run(before, stopped_in - 1);  // a limit of 0 would run to the end
        reference::Run(after, stopped_in);
        int rows_of_pass = 0;
        for (std::int32_t y = 0; y < image.height; ++y) {
            const auto got = Row(output.bytes, image.stride, y);
            const bool of_pass = got == Row(after.bytes, image.stride, y);
            ASSERT_TRUE(of_pass || got == Row(before.bytes, image.stride, y))
                << "row " << y << " on " << c.threads << " threads, stopped in pass " << stopped_in;
            rows_of_pass += of_pass ? 1 : 0;
        }
        EXPECT_GT(rows_of_pass, 0);
    }
}

// A host thread stops a large run: it ends within the pass in which the flag
// was raised.
TEST(RowBands, AStopFromAHostThreadEndsALargeRunWithinAPass) {
    // Large enough for four threads of their own.
    const host_tree::HostImage image = Disks(2100, 2000, 0, 8, 60);
    int stops = 0;
    for (int round = 0; round < 4; ++round) {
        HostRun run(image, 0, 1);
        std::int32_t passes = -1;
        run.tree.SetAddress(u"Processing_Passes", &passes);
        run.tree.SetInt(u"nCore!Threads", 4);
        std::atomic<bool> done{false};
        std::atomic<std::int32_t> raised_after{-1};
        std::thread host([&] {
            const std::atomic_ref<std::int32_t> finished(passes);
            while (!done.load()) {
                const std::int32_t now = finished.load();
                if (now >= 2 + round) {
                    std::atomic_ref<std::int32_t>(run.hooks.stop).store(1);
                    raised_after.store(now);
                    return;
                }
                std::this_thread::yield();
            }
        });
        const auto block = run.tree.Marshal();
        FilterSpace::ImageFilter::ExecuteFilter(block.get(), 4);
        done.store(true);
        host.join();
        EXPECT_EQ(run.hooks.stop, 0);
        EXPECT_EQ(run.hooks.processed, run.hooks.total);
        EXPECT_TRUE(OnlyRemoved(run.input, run.output));
        if (raised_after.load() >= 0) {
            ++stops;
            EXPECT_LE(passes, raised_after.load() + 1) << "round " << round;
        }
    }
    EXPECT_GT(stops, 0) << "the host never got to stop a run";
}

// --- progress and steps -------------------------------------------------------

std::atomic<int> calls_of_step[4];

bool PassCountingSteps(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                       std::int32_t sh, FilterSpace::ProgressSemaphore* updater) {
    calls_of_step[std::clamp(f->SubIteration, 0, 3)].fetch_add(1);
    return FilterSpace::FilterCore(f, sx, sy, sw, sh, updater);
}

// Restores the kernel the process ran with.
class KernelForTheScope {
  public:
    explicit KernelForTheScope(FilterSpace::PassKernel kernel)
        : saved_(FilterSpace::SelectedPassKernel()) {
        FilterSpace::SelectPassKernel(kernel);
    }
    ~KernelForTheScope() { FilterSpace::SelectPassKernel(saved_); }
    KernelForTheScope(const KernelForTheScope&) = delete;
    KernelForTheScope& operator=(const KernelForTheScope&) = delete;

  private:
    FilterSpace::PassKernel saved_;
};

// Read from a host thread, the processed counter never passes the total,
// moves while a pass runs and is the total when a pass has ended; a pass of
// several steps sets every step number and counts its removals over all.
TEST(RowBands, ProgressStaysWithinEachPassAndStepsMakeOnePass) {
    // The table kernel is slow enough for a host thread to see a pass move.
    const KernelForTheScope slow(FilterSpace::PassKernel::Table);
    const host_tree::HostImage image = Disks(1000, 900, 1, 14, 30);
    reference::BitImage skeleton = AsReference(image);
    const auto reference_passes = static_cast<std::int32_t>(reference::Run(skeleton, 0).size());
    for (const std::int32_t steps : {1, 3}) {
        for (auto& calls : calls_of_step) calls.store(0);
        host_tree::HostImage input = image, output(image.width, image.height, image.stride);
        host_tree::Hooks hooks;
        std::int32_t passes = -1;
        filtersettings f = RecordFor(input, output, hooks, 1);
        f.Processing_Passes = &passes;
        std::vector<std::int32_t> slots(8, 0);
        f.ChangeCounters = slots.data();
        const std::int32_t pixels = image.width * image.height;
        hooks.processed = 0;

        std::atomic<bool> done{false};
        std::atomic<bool> past_total{false};
        std::atomic<int> moving{0};
        std::thread host([&] {
            const std::atomic_ref<std::int32_t> processed(hooks.processed);
            std::int32_t last = 0;
            while (!done.load()) {
                const std::int32_t now = processed.load();
                if (now > pixels || now < 0) past_total.store(true);
                if (now != last && now > 0 && now < pixels) moving.fetch_add(1);
                last = now;
            }
        });
        const FilterSpace::BandRunOutcome outcome =
            FilterSpace::RunRowBands(f, {PassCountingSteps, 8, steps});
        done.store(true);
        host.join();

        EXPECT_FALSE(past_total.load()) << steps << " steps";
        EXPECT_GT(moving.load(), 1) << "the counter stood still during the passes";
        EXPECT_EQ(hooks.processed, pixels) << "the last pass ended short of the total";
        // Passes enough for the steps that remove something, then one that
        // removes nothing.
        EXPECT_EQ(outcome.passes, (reference_passes - 1 + steps - 1) / steps + 1);
        EXPECT_EQ(passes, outcome.passes);
        EXPECT_TRUE(output.bytes == skeleton.bytes);
        for (std::int32_t s = 0; s < 4; ++s)
            EXPECT_EQ(calls_of_step[s].load() > 0, s < steps) << "step " << s << " of " << steps;
    }
}

// --- failures -----------------------------------------------------------------

std::atomic<int> calls_until_failure{0};

bool PassThatFailsLater(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                        std::int32_t sh, FilterSpace::ProgressSemaphore* updater) {
    if (calls_until_failure.fetch_sub(1) == 1) throw std::runtime_error("pass failed");
    return FilterSpace::FilterCore(f, sx, sy, sw, sh, updater);
}

TEST(RowBands, OneCallFailingInALaterPassEndsTheRunWithAllThreads) {
    const host_tree::HostImage image = Disks(400, 300, 0, 5);
    for (const int call : {1, 4, 9, 40}) {
        calls_until_failure.store(call);
        host_tree::HostImage input = image, output(400, 300);
        host_tree::Hooks hooks;
        filtersettings f = RecordFor(input, output, hooks, 1);
        const std::size_t threads_before = thread_count::Baseline();
        EXPECT_THROW(RunFilterPasses(f, 6, PassThatFailsLater, kThreadForAnyImage),
                     std::runtime_error);
        EXPECT_EQ(thread_count::ThreadsOnceJoinedOnesAreGone(threads_before), threads_before);
        EXPECT_EQ(hooks.processed, hooks.total);
        EXPECT_EQ(hooks.stop, 0);
        EXPECT_TRUE(OnlyRemoved(input, output)) << "call " << call;
    }
}

}  // namespace
}  // namespace run_test
