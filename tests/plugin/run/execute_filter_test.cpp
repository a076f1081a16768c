// Runs through the exported ImageFilter_ExecuteFilter, with trees built the
// way a host builds them: the stop rule, the images, the host's hooks.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "plugin/run_driver.h"
#include "support/reference_pass.h"
#include "support/run_support.h"
#include "support/thread_count.h"

namespace run_test {
namespace {

// Holds for a run that made passes and for one that made none: the total is the pixel count (301 x
// 203 gives 61103), the progress has reached it, and the stop flag is back to 0.
void ExpectHooksSettled(const HostRun& run) {
    const std::int32_t pixels = run.input.width * run.input.height;
    EXPECT_EQ(run.hooks.total, pixels);
    EXPECT_EQ(run.hooks.processed, pixels);
    EXPECT_EQ(run.hooks.stop, 0);
}

using thread_count::ThreadsOfThisProcess;
using thread_count::ThreadsOnceJoinedOnesAreGone;

// Works on its own copy, so the input stays usable for a later comparison. The reference returns
// one entry per pass, and with limit 0 the last entry is the pass that removed nothing; the size
// is therefore directly comparable with RunOutcome::passes. A null `passes` skips the count.
reference::BitImage ReferenceRun(const host_tree::HostImage& input, int limit,
                                 int* passes = nullptr) {
    reference::BitImage image = AsReference(input);
    const std::vector<int> removed = reference::Run(image, limit);
    if (passes != nullptr) *passes = static_cast<int>(removed.size());
    return image;
}

TEST(ExecuteFilter, RunsToTheSkeletonOnOneAndOnAllCores) {
    // nCore 0 keeps the run on one core, 1 lets it use the processors there are; both must give
    // the same image.
    for (const std::int32_t ncore : {0, 1}) {
        HostRun run(Disks(301, 203, 2, 11), 0, ncore);
        // Copied before the run, because the tree hands the plug-in the address of the input's own
        // buffer and a stray write would change run.input itself.
        const host_tree::HostImage input_before = run.input;
        EXPECT_TRUE(ExecuteThroughExport(run.tree));
        // Compares whole buffers, so row padding and the bits beyond the width have to match as
        // well as the pixels.
        EXPECT_TRUE(run.output.bytes == ReferenceRun(run.input, 0).bytes) << "nCore " << ncore;
        EXPECT_TRUE(run.input.bytes == input_before.bytes) << "the input is never written";
        ExpectHooksSettled(run);
    }
}

TEST(ExecuteFilter, LimitOneMakesExactlyOnePass) {
    HostRun run(Disks(200, 150, 1, 3), 1, 1);
    int passes = 0;
    // Called for the pass count alone. The last counted pass removes nothing, so a count of 2
    // would mean that one pass already gives the skeleton, and a run ignoring the limit would go
    // unnoticed. More than 2 makes the one-pass image differ from the finished one.
    ReferenceRun(run.input, 0, &passes);
    ASSERT_GT(passes, 2) << "the image needs more than one pass";
    EXPECT_TRUE(ExecuteThroughExport(run.tree));
    EXPECT_TRUE(run.output.bytes == ReferenceRun(run.input, 1).bytes);
    ExpectHooksSettled(run);
}

TEST(ExecuteFilter, LimitZeroOnAnImageWithoutObjectsMakesOneEmptyPass) {
    // A row of 130 pixels takes 17 bytes, 16 full ones and two bits of the next, in a stride of
    // 20. The loop below writes only to bytes 17 to 19 of each row, which hold no pixel, so the
    // image still has no object.
    host_tree::HostImage blank(130, 90, 20);
    for (std::size_t i = 0; i < blank.bytes.size(); ++i)
        if (i % 20 >= 17)
            blank.bytes[i] = static_cast<std::uint8_t>(i);  // padding and last-byte bits vary
    blank.bytes[16] = 0xFF;
    HostRun run(blank, 0, 1);
    EXPECT_TRUE(ExecuteThroughExport(run.tree));
    // With nothing to remove, the output must be the input byte for byte, the varied padding
    // included.
    EXPECT_TRUE(run.output.bytes == run.input.bytes);
    ExpectHooksSettled(run);
}

// The copy to the output comes before the first pass is decided on, so a limit of -1 still leaves
// a complete image and settled hooks, though the call reports failure.
TEST(ExecuteFilter, NegativeLimitMakesNoPass) {
    HostRun run(Disks(120, 100, 3, 5), -1, 1);
    EXPECT_FALSE(ExecuteThroughExport(run.tree));
    EXPECT_STREQ(Plugin::Get().last_error(),
                 "ImageFilter_ExecuteFilter: no pass was made (FilteringIterationsLimit is -1)");
    EXPECT_TRUE(run.output.bytes == run.input.bytes) << "the output holds the copy of the input";
    ExpectHooksSettled(run);
}

TEST(ExecuteFilter, OneBufferForBothImagesIsReplacedByTheResult) {
    host_tree::HostImage image = Disks(257, 190, 0, 21);
    // Must be computed before the run, which overwrites the only copy of the input.
    const reference::BitImage expected = ReferenceRun(image, 0);
    host_tree::Hooks hooks;
    host_tree::HostTree tree;
    tree.AddPin(u"InputImage0", image.Pin());
    tree.AddPin(u"OutputImage0", image.Pin());
    tree.SetHooks(hooks, 1);
    EXPECT_TRUE(ExecuteThroughExport(tree));
    EXPECT_TRUE(image.bytes == expected.bytes);
    EXPECT_EQ(hooks.processed, hooks.total);
}

// How far the run gets is left open: the return value is dropped and the image is not compared
// with the reference. The hooks must end as after a full run, with the flag at 0 so that it cannot
// stop the next one.
TEST(ExecuteFilter, StopFlagSetBeforeTheRunIsClearedAfterIt) {
    HostRun run(Disks(400, 300, 1, 8), 0, 1);
    run.hooks.stop = 1;
    ExecuteThroughExport(run.tree);
    EXPECT_TRUE(OnlyRemoved(run.input, run.output));
    ExpectHooksSettled(run);
}

TEST(ExecuteFilter, RunsWithoutHooks) {
    host_tree::HostImage input = Disks(150, 140, 0, 2);
    host_tree::HostImage output(150, 140);
    host_tree::HostTree tree;
    tree.AddPin(u"InputImage0", input.Pin());
    tree.AddPin(u"OutputImage0", output.Pin());
    // Set by hand, since SetHooks, which takes the core setting in the other tests, is not called
    // here.
    tree.SetInt(u"nCore!Enabled", 1);
    EXPECT_TRUE(ExecuteThroughExport(tree));
    EXPECT_TRUE(output.bytes == ReferenceRun(input, 0).bytes);
}

// Every signed 32-bit hook at an address one byte off its alignment: the
// run is refused before it touches any hook or pixel, and says which.
TEST(ExecuteFilter, MisalignedHooksAreRefusedWithTheKey) {
    // The key is the UTF-16 name used in the tree, its partner the same name in the narrow text of
    // the error.
    const std::pair<const char16_t*, std::string> keys[] = {
        {u"Processing_Size", "Processing_Size"},
        {u"Processing_Ptr", "Processing_Ptr"},
        {u"nCore!KillSignal", "nCore!KillSignal"},
        {u"Processing_Passes", "Processing_Passes"},
    };
    for (const auto& [key, name] : keys) {
        SCOPED_TRACE(name);
        host_tree::HostImage input = Disks(40, 30, 0, 2);
        host_tree::HostImage output(40, 30);
        const std::vector<std::uint8_t> before = output.bytes;
        // The array starts on a multiple of 8, so storage + 1 is certain to be misaligned for a
        // 32-bit integer; without alignas the offset could happen to land on an aligned address.
        alignas(8) std::uint8_t storage[16] = {};
        host_tree::Hooks hooks;
        host_tree::HostTree tree;
        tree.AddPin(u"InputImage0", input.Pin());
        tree.AddPin(u"OutputImage0", output.Pin());
        tree.SetHooks(hooks, 1);
        // Comes after SetHooks so that the bad address is the one that stays, while the hooks set
        // there remain valid. Each round thus has a single fault to report.
        tree.SetAddress(key, reinterpret_cast<std::int32_t*>(storage + 1));
        EXPECT_FALSE(ExecuteThroughExport(tree));
        const std::string error = Plugin::Get().last_error();
        // The quotes are part of the search, so the message has to name exactly this key.
        EXPECT_NE(error.find("\"" + name + "\""), std::string::npos) << error;
        EXPECT_NE(error.find("aligned"), std::string::npos) << error;
        EXPECT_TRUE(output.bytes == before);
        // All 16 bytes must still be zero: no total, progress or pass count was written through
        // the bad address.
        EXPECT_EQ(std::count(std::begin(storage), std::end(storage), 0), 16);
    }
}

TEST(ExecuteFilter, ImageWithoutRowsRunsOneEmptyPass) {
    // The topology-preserving rule makes a pass of two steps.
    for (const std::int32_t preserve_topology : {0, 1}) {
        for (const std::int32_t width : {0, 37}) {
            host_tree::HostImage empty(width, 0);
            host_tree::Hooks hooks;
            // A start value no run can produce, so the 1 expected below must have been written by
            // the run. It counts whole passes: the rule with two steps also gives 1.
            std::int32_t passes = -7;
            host_tree::HostTree tree;
            tree.AddPin(u"InputImage0", empty.Pin());
            tree.AddPin(u"OutputImage0", empty.Pin());
            tree.SetHooks(hooks, 1);
            tree.SetAddress(u"Processing_Passes", &passes);
            tree.SetInt(u"Thinning!PreserveTopology", preserve_topology);
            EXPECT_TRUE(ExecuteThroughExport(tree))
                << "width " << width << ", rule " << preserve_topology << ": "
                << Plugin::Get().last_error();
            EXPECT_EQ(passes, 1);
            EXPECT_EQ(hooks.total, 0);
            EXPECT_EQ(hooks.processed, 0);
            EXPECT_EQ(hooks.stop, 0);
        }
    }
}

// No width, the most rows there can be, and no memory behind them: nothing
// to do, on one core or all of them (each of 2^31 - 1 rows walked one by one
// took seconds, minutes under the sanitizers).
TEST(ExecuteFilter, ImageWithoutWidthRunsOneEmptyPassWhateverItsRows) {
    for (const std::int32_t ncore : {0, 1}) {
        host_tree::PinFields pin;
        pin.width = 0;
        // The largest signed 32-bit value. Times a width of 0 it gives 0 pixels, which is why the
        // total below is 0 and not an overflow.
        pin.height = 2147483647;
        pin.stride = 0;
        host_tree::Hooks hooks;
        host_tree::HostTree tree;
        tree.AddPin(u"InputImage0", pin);
        tree.AddPin(u"OutputImage0", pin);
        tree.SetHooks(hooks, ncore);
        EXPECT_TRUE(ExecuteThroughExport(tree)) << Plugin::Get().last_error();
        EXPECT_EQ(hooks.total, 0);
        EXPECT_EQ(hooks.processed, 0);
        EXPECT_EQ(hooks.stop, 0);
    }
}

// The tree grows from nothing, to hooks only, to an input pin, and each stage has its own error
// text. The hooks start at -7, so finding -7 afterwards shows that the call was refused before it
// wrote to them.
TEST(ExecuteFilter, NoTreeOrNoInputPinIsFalseWithHooksUntouched) {
    const Plugin& plugin = Plugin::Get();
    ASSERT_NE(plugin.execute_filter, nullptr);
    EXPECT_FALSE(plugin.execute_filter(nullptr));
    EXPECT_STREQ(plugin.last_error(), "ImageFilter_ExecuteFilter: no settings tree was passed");

    host_tree::Hooks hooks;
    host_tree::HostTree tree;
    tree.SetHooks(hooks, 1);
    EXPECT_FALSE(ExecuteThroughExport(tree));
    EXPECT_STREQ(plugin.last_error(),
                 "ImageFilter_ExecuteFilter: the settings tree has no \"InputImage0\" pin");
    EXPECT_EQ(hooks.total, -7);
    EXPECT_EQ(hooks.processed, -7);

    // An input pin alone: a run has nowhere to write.
    host_tree::HostImage input(16, 4);
    tree.AddPin(u"InputImage0", input.Pin());
    // Qt ends the process when an application is created for a platform plug-in it cannot find. If
    // the refusal tried to open a message box here, the test program would die instead of passing.
    const ScopedEnvironment no_platform("QT_QPA_PLATFORM", "no-such-platform");
    EXPECT_FALSE(ExecuteThroughExport(tree));
    EXPECT_STREQ(plugin.last_error(),
                 "ImageFilter_ExecuteFilter: XmlToMyStruct - 1 - False: the settings tree has no "
                 "\"OutputImage0\" pin");
    EXPECT_EQ(hooks.total, -7);
}

// Numbers are read before any pixel or hook is written, so a bad one leaves the output and the -7
// as they were. The text must quote the offending value for the host to find it.
TEST(ExecuteFilter, InvalidNumberIsAFailureWithItsText) {
    HostRun run(Disks(100, 100, 0, 1), 0, 1);
    run.tree.root().Set(u"FilteringIterationsLimit", u"three");
    const std::vector<std::uint8_t> output_before = run.output.bytes;
    EXPECT_FALSE(ExecuteThroughExport(run.tree));
    EXPECT_NE(std::string(Plugin::Get().last_error()).find("three"), std::string::npos)
        << Plugin::Get().last_error();
    EXPECT_TRUE(run.output.bytes == output_before);
    EXPECT_EQ(run.hooks.total, -7);
}

// --- the pass loop on a record, for any processor count -----------------------

TEST(RunFilterPasses, SlotsFollowTheProcessorsNotTheTasks) {
    struct Case {
        std::int32_t width, height, ncore, processors, slots;
    };
    // With nCore 0, 16 processors still give one slot. With nCore 1 the slots equal the processors
    // even for a 30 x 30 image, so a small image does not reduce them.
    const Case cases[] = {{300, 300, 0, 16, 1},
                          {300, 300, 1, 1, 1},
                          {300, 300, 1, 4, 4},
                          {30, 30, 1, 16, 16},
                          {300, 300, 1, 64, 64}};
    for (const Case& c : cases) {
        host_tree::HostImage input = Disks(c.width, c.height, 0, 4), output(c.width, c.height);
        host_tree::Hooks hooks;
        FilterSpace::filtersettings f = RecordFor(input, output, hooks, c.ncore);
        int passes = 0;
        ReferenceRun(input, 0, &passes);
        const FilterSpace::RunOutcome outcome = FilterSpace::RunFilterPasses(f, c.processors);
        EXPECT_EQ(outcome.slots, c.slots) << c.width << " on " << c.processors;
        EXPECT_EQ(outcome.passes, passes)
            << "the loop ends after the first pass that removed nothing";
        EXPECT_TRUE(outcome.result);
        // During the run DataIn refers to a working copy; it must be the caller's buffer again on
        // return, or a second run on the same record would read memory that is gone.
        EXPECT_EQ(f.DataIn, input.data()) << "the record no longer points at the working copy";
        EXPECT_EQ(f.ChangeCounters, nullptr);
    }
}

// The tasks are cut on whole bytes of the pins' pixel size, the pass works
// on one-bit pixels: other depths run on one thread, where both agree.
TEST(RunFilterPasses, OtherPixelSizesRunOnOneThread) {
    host_tree::HostImage input = Disks(400, 300, 0, 6), output(400, 300);
    host_tree::Hooks hooks;
    FilterSpace::filtersettings f = RecordFor(input, output, hooks, 1);
    f.PixelSizeOut = 8;
    EXPECT_EQ(FilterSpace::RunFilterPasses(f, 8).slots, 1);
    // The same record and image with only the pixel size changed back: the 8 slots show that the
    // size alone caused the single one above.
    f.PixelSizeOut = 1;
    EXPECT_EQ(FilterSpace::RunFilterPasses(f, 8).slots, 8);
}

// Different strides for the two images: each row lands on its own row.
TEST(RunFilterPasses, OutputWithAnotherStrideGetsTheSameRows) {
    // A row of 333 pixels needs 42 bytes, while the output's rows are 50 apart. Stepping through
    // the output with the input's stride would shift every row after the first.
    host_tree::HostImage input = Disks(333, 222, 0, 9), output(333, 222, 50);
    host_tree::Hooks hooks;
    FilterSpace::filtersettings f = RecordFor(input, output, hooks, 1);
    EXPECT_EQ(
        FilterSpace::RunFilterPasses(f, 4, FilterSpace::FilterCore, kThreadForAnyImage).threads, 4);
    // Compared pixel by pixel, because buffers with different strides cannot be compared byte for
    // byte.
    const reference::BitImage expected = ReferenceRun(input, 0);
    for (int y = 0; y < 222; ++y)
        for (int x = 0; x < 333; ++x)
            ASSERT_EQ(AsReference(output).IsObject(x, y), expected.IsObject(x, y)) << x << "," << y;
}

// Has the parameters of FilterCore so that it can take its place in RunFilterPasses.
bool FailingPass(FilterSpace::filtersettings*, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t, FilterSpace::ProgressSemaphore*) {
    throw std::runtime_error("no memory for the pass");
}

// An exception that leaves a thread's function ends the program, so with 8 processors a worker's
// failure has to be carried over to the calling thread and thrown there. With 1 the same outcome
// is expected.
TEST(RunFilterPasses, AFailingPassStillSettlesTheHooks) {
    for (const std::int32_t processors : {1, 8}) {
        host_tree::HostImage input = Disks(300, 300, 0, 4), output(300, 300);
        host_tree::Hooks hooks;
        // Raised beforehand so that the 0 checked below proves the failure path clears the flag.
        hooks.stop = 1;
        FilterSpace::filtersettings f = RecordFor(input, output, hooks, 1);
        const std::size_t threads_before = thread_count::Baseline();
        EXPECT_THROW(FilterSpace::RunFilterPasses(f, processors, FailingPass, kThreadForAnyImage),
                     std::runtime_error);
        EXPECT_EQ(ThreadsOnceJoinedOnesAreGone(threads_before), threads_before)
            << "a worker outlived the failed run";
        EXPECT_EQ(hooks.processed, hooks.total);
        EXPECT_EQ(hooks.total, 300 * 300);
        EXPECT_EQ(hooks.stop, 0);
        // The pointer to the working copy has to be undone on the way out of an exception too.
        EXPECT_EQ(f.DataIn, input.data());
    }
}

// A multi-core run keeps its workers from pass to pass and ends them before
// it returns, also after many runs in a row.
TEST(RunFilterPasses, NoWorkerOutlivesItsRun) {
    host_tree::HostImage input = Disks(600, 400, 0, 12);
    int passes = 0;
    const reference::BitImage expected = ReferenceRun(input, 0, &passes);
    // Several passes are needed, or workers would never be carried over from one to the next.
    ASSERT_GT(passes, 2);
    const std::size_t threads_before = thread_count::Baseline();
    // 2 + run % 7 goes from 2 to 8 processors and starts again at 2 in run 7, so consecutive runs
    // differ in their number of workers.
    for (int run = 0; run < 20; ++run) {
        host_tree::HostImage output(600, 400);
        host_tree::Hooks hooks;
        FilterSpace::filtersettings f = RecordFor(input, output, hooks, 1);
        const FilterSpace::RunOutcome outcome = FilterSpace::RunFilterPasses(
            f, 2 + run % 7, FilterSpace::FilterCore, kThreadForAnyImage);
        EXPECT_EQ(outcome.threads, 2 + run % 7);
        EXPECT_EQ(outcome.passes, passes);
        EXPECT_TRUE(AsReference(output).bytes == expected.bytes) << "run " << run;
        // The baseline is taken once before the loop, so even one worker left behind by any run
        // shows here; the assertion then stops the test at the run that left it.
        ASSERT_EQ(ThreadsOnceJoinedOnesAreGone(threads_before), threads_before) << "run " << run;
    }
}

}  // namespace
}  // namespace run_test
