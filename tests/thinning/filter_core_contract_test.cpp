// What a pass does around its pixels: the counter slot, progress, the stop
// flag, the calls it refuses, and passes running side by side.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "parallel/progress.h"
#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "thinning/pass_fixture.h"
#include "thinning/test_images.h"

namespace {

using FilterSpace::FilterCore;
using FilterSpace::ProgressSemaphore;
using reference::BitImage;
using thinning_test::PassFixture;

// The seed is fixed, so equal sizes give the same image on each call. The default width of 61
// leaves five pixels in a row's last byte (61 = 7 * 8 + 5), so the tests also cover partial bytes.
BitImage SomeShapes(int width = 61, int height = 37) {
    std::mt19937 rng(5);
    return thinning_test::RandomBlobs(rng, width, height, 1, 0.05);
}

// Copies the record as raw bytes, so that one comparison covers its fields, tables and padding.
// Both snapshots must come from the same record object, because padding may differ between equal
// records.
std::vector<std::uint8_t> RecordBytes(const FilterSpace::filtersettings& f) {
    std::vector<std::uint8_t> bytes(sizeof f);
    std::memcpy(bytes.data(), &f, sizeof f);
    return bytes;
}

TEST(FilterCoreSlot, IsAddedTo) {
    const BitImage image = SomeShapes();
    PassFixture pass(image);
    // The reference writes into a copy of the untouched destination, so bytes that a pass must
    // leave alone are compared as well.
    std::vector<std::uint8_t> expected = pass.destination;
    const int removed =
        reference::Pass(image, 0, 0, image.width, image.height, expected.data(), image.stride);
    // Without removals an untouched slot would also pass the check below.
    ASSERT_GT(removed, 0);
    // Starting at 5 tells adding from overwriting: the slot must end at 5 plus the removals, not
    // at the removals alone.
    pass.slots[0] = 5;
    ASSERT_TRUE(pass.Run());
    EXPECT_EQ(pass.Slot(), 5 + removed);
    EXPECT_EQ(pass.destination, expected);
}

TEST(FilterCoreSlot, OnlyTheRecordsOwnSlotChanges) {
    const BitImage image = SomeShapes();
    PassFixture pass(image, -1, 0xA5, 3);
    std::vector<std::uint8_t> scratch = pass.destination;
    const int removed =
        reference::Pass(image, 0, 0, image.width, image.height, scratch.data(), image.stride);
    // Three different values around task index 1: a pass that ignored the index would change 7,
    // and one that wrote past its slot would change 13.
    pass.slots = {7, 11, 13};
    pass.record.TaskIndex = 1;
    ASSERT_TRUE(pass.Run());
    EXPECT_EQ(pass.slots, (std::vector<std::int32_t>{7, 11 + removed, 13}));
}

TEST(FilterCoreSlot, RetiredSlotCopiesRowsRemovesNothingAndReportsEveryRow) {
    const BitImage image = SomeShapes();
    PassFixture pass(image, -1, 0x00);
    std::vector<std::uint8_t> copied = pass.destination;
    reference::Pass(image, 0, 0, image.width, image.height, copied.data(), image.stride,
                    /*retired=*/true);
    // The copied rows must differ from the zero-filled destination, or a pass that wrote nothing
    // would look like one that copied.
    ASSERT_NE(copied, pass.destination);
    // A slot of -1 marks the task as retired. The pass must leave the mark as it is, so it may not
    // add even a count to it.
    pass.slots[0] = -1;
    std::int32_t processed = 0;
    pass.record.Processing_Ptr = &processed;
    ASSERT_TRUE(pass.Run());
    EXPECT_EQ(pass.Slot(), -1);
    EXPECT_EQ(pass.destination, copied);
    EXPECT_EQ(processed, image.width * image.height);
}

TEST(FilterCoreStopFlag, SetBeforeTheCallProcessesExactlyTheFirstRow) {
    const BitImage image = SomeShapes();
    // The rectangle starts at row 10, so the one row that is processed is the first of the
    // rectangle and not row 0 of the image.
    const int sy = 10, sh = 20;
    PassFixture pass(image, -1, 0x3C);
    // The reference runs over a single row here; the rows after it keep the fill 0x3C in the
    // expected bytes.
    std::vector<std::uint8_t> expected = pass.destination;
    const int first_row_removed =
        reference::Pass(image, 0, sy, image.width, 1, expected.data(), image.stride);
    ASSERT_GT(first_row_removed, 0);
    std::int32_t stop = 1, processed = 0;
    pass.record.nCoreKillSignal = &stop;
    pass.record.Processing_Ptr = &processed;

    ASSERT_TRUE(pass.Run(0, sy, 0, sh));
    EXPECT_EQ(pass.Slot(), first_row_removed);
    // One row of 61 pixels is reported, although the call asked for 20 rows.
    EXPECT_EQ(processed, image.width);
    EXPECT_EQ(pass.destination, expected);  // the later rows untouched
    // The pass reads the flag but does not reset it, so one flag can stop several tasks.
    EXPECT_EQ(stop, 1);
}

TEST(FilterCoreStopFlag, ZeroFlagLetsThePassFinish) {
    const BitImage image = SomeShapes();
    // Two passes over the same image, one with a flag that stays 0 and one to which the test gives
    // no flag, must agree in pixels and count.
    PassFixture stopped_never(image), without_flag(image);
    std::int32_t stop = 0;
    stopped_never.record.nCoreKillSignal = &stop;
    ASSERT_TRUE(stopped_never.Run());
    ASSERT_TRUE(without_flag.Run());
    EXPECT_EQ(stopped_never.destination, without_flag.destination);
    EXPECT_EQ(stopped_never.Slot(), without_flag.Slot());
}

// The host raises its flag from another thread while the pass runs: the pass
// ends after some row, every finished row is exact, the rest untouched.
TEST(FilterCoreStopFlag, RaisedByTheHostDuringThePass) {
    // 1200 rows leave the pass work to do after the host has seen the first 20 and raised the
    // flag.
    const BitImage image = SomeShapes(256, 1200);
    PassFixture pass(image, -1, 0x00);
    std::int32_t stop = 0, processed = 0;
    pass.record.nCoreKillSignal = &stop;
    pass.record.Processing_Ptr = &processed;

    std::thread host([&] {
        // The pass writes this counter while the host reads it, so the read has to be atomic. The
        // loop waits for 20 * 256 = 5120 pixels.
        std::atomic_ref<std::int32_t> seen(processed);
        while (seen.load(std::memory_order_relaxed) < 20 * image.width) std::this_thread::yield();
        std::atomic_ref<std::int32_t>(stop).store(1, std::memory_order_relaxed);
    });
    // The result is kept and checked after the join: an ASSERT that returned earlier would destroy
    // a joinable thread, which ends the program.
    const bool result = pass.Run();
    host.join();
    ASSERT_TRUE(result);

    // No updater is passed, so rows are reported as they finish and the counter is a whole
    // multiple of 256. Dividing by the width gives the number of finished rows, which differs from
    // run to run.
    ASSERT_EQ(processed % image.width, 0);
    const int rows = processed / image.width;
    ASSERT_GE(rows, 20);
    // The same fill as the fixture's destination, so rows after the stop must still be zero bytes.
    std::vector<std::uint8_t> expected(pass.destination.size(), 0x00);
    const int removed =
        reference::Pass(image, 0, 0, image.width, rows, expected.data(), image.stride);
    EXPECT_EQ(pass.Slot(), removed);
    EXPECT_EQ(pass.destination, expected);
}

TEST(FilterCoreRefusal, NullRecordOrWorkingCopyTouchesNothing) {
    EXPECT_FALSE(FilterCore(nullptr, 0, 0, 0, 0, nullptr));

    PassFixture pass(SomeShapes(), -1, 0x77);
    std::int32_t processed = 0, stop = 0;
    pass.record.Processing_Ptr = &processed;
    pass.record.nCoreKillSignal = &stop;
    pass.record.DataIn = nullptr;
    pass.slots[0] = 3;
    // Taken after the test's own changes to the record, so a difference later can come only from
    // the refused call.
    const auto record_before = RecordBytes(pass.record);
    const auto destination_before = pass.destination;
    ProgressSemaphore updater(1);
    EXPECT_FALSE(pass.Run(0, 0, 0, 0, &updater));
    EXPECT_EQ(RecordBytes(pass.record), record_before);  // tables and accumulator included
    EXPECT_EQ(pass.destination, destination_before);
    EXPECT_EQ(pass.slots[0], 3);
    EXPECT_EQ(processed, 0);
}

// Rectangles outside the image, misaligned or negative would read or write
// outside the buffers: the call fails and changes nothing.
TEST(FilterCoreRefusal, UnworkableRectangles) {
    struct Rect {
        std::int32_t sx, sy, sw, sh;
    };
    // The image is 61 by 37. 4 is not a multiple of 8; 56 + 8 = 64 passes the right edge and 30 +
    // 8 = 38 the bottom. A width of 0 stands for the full 61 columns, not for the rest of the row,
    // so from column 8 it would end at 69. The last two are one column and one row too large.
    const Rect rects[] = {{4, 0, 8, 4},   {-8, 0, 8, 4}, {0, -1, 8, 4}, {0, 0, -8, 4},
                          {0, 0, 8, -4},  {56, 0, 8, 4}, {0, 30, 8, 8}, {8, 0, 0, 4},
                          {0, 0, 62, 37}, {0, 0, 61, 38}};
    for (const Rect& r : rects) {
        SCOPED_TRACE(::testing::Message() << r.sx << "," << r.sy << " " << r.sw << "x" << r.sh);
        // A new fixture for each rectangle, so that one wrongly accepted call cannot spoil the
        // next case.
        PassFixture pass(SomeShapes(), -1, 0x77);
        const auto record_before = RecordBytes(pass.record);
        const auto destination_before = pass.destination;
        EXPECT_FALSE(pass.Run(r.sx, r.sy, r.sw, r.sh));
        EXPECT_EQ(RecordBytes(pass.record), record_before);
        EXPECT_EQ(pass.destination, destination_before);
    }
}

TEST(FilterCoreEmpty, ImagesWithoutRowsOrColumns) {
    struct Case {
        int width, height;
    };
    for (const Case c : {Case{0, 0}, Case{13, 0}, Case{0, 3}}) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        PassFixture pass(BitImage(c.width, c.height), -1, 0x77);
        std::uint8_t no_pixels = 0;
        // A null working copy is refused, and an image without pixels may have no bytes to point
        // to. The spare byte keeps the call valid, so the test reaches the empty case and not the
        // refusal.
        if (pass.record.DataIn == nullptr) pass.record.DataIn = &no_pixels;
        // An odd start value shows both a reset to 0 and an added count.
        std::int32_t processed = -5;
        pass.record.Processing_Ptr = &processed;
        pass.slots[0] = 2;
        const auto destination_before = pass.destination;
        EXPECT_TRUE(pass.Run());
        EXPECT_EQ(pass.Slot(), 2);
        EXPECT_EQ(processed, -5);  // rows of no pixels report nothing
        EXPECT_EQ(pass.destination, destination_before);
    }
}

TEST(FilterCoreEmpty, NoRowsNeedNoDestination) {
    std::uint8_t byte = 0;
    std::int32_t slot = 0;
    // The record starts zeroed: Height is 0 and DataOut is null, which is accepted because there
    // is no row to write.
    FilterSpace::filtersettings f{};
    f.Width = 8;
    f.DataIn = &byte;
    f.ChangeCounters = &slot;
    EXPECT_TRUE(FilterCore(&f, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(slot, 0);
    // The zeroed record held 0 here, so the 4 was written by this call.
    EXPECT_EQ(f.TransitionTable[0x5A], 4);  // the tables are filled all the same
}

TEST(FilterCoreEmpty, RowsWithoutPixelsNeedNoDestination) {
    std::uint8_t byte = 0;
    std::int32_t slot = 4, processed = 0;
    FilterSpace::filtersettings f{};
    // Unlike the case before, there are three rows, but Width stays 0, so none of them has a byte
    // to write.
    f.Height = 3;
    f.DataIn = &byte;
    f.ChangeCounters = &slot;
    f.Processing_Ptr = &processed;
    EXPECT_TRUE(FilterCore(&f, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(slot, 4);
    EXPECT_EQ(processed, 0);
}

TEST(FilterCoreProgress, EveryRowIsReportedWithItsWidth) {
    const BitImage image = SomeShapes();
    PassFixture pass(image);
    // Starting at 100 shows that the pass adds to the counter: 40 * 11 = 440 pixels make 540.
    std::int32_t processed = 100;
    pass.record.Processing_Ptr = &processed;
    ASSERT_TRUE(pass.Run(8, 3, 40, 11));
    EXPECT_EQ(processed, 100 + 40 * 11);
    // Without an updater the counts go straight to the host's counter and nothing is left waiting
    // in the record.
    EXPECT_EQ(pass.record.StatusAccumulator, 0);
}

TEST(FilterCoreProgress, WithAnUpdaterSmallCountsWaitInTheRecord) {
    const BitImage image = SomeShapes(64, 200);
    PassFixture pass(image);
    std::int32_t processed = 0;
    pass.record.Processing_Ptr = &processed;
    ProgressSemaphore updater(1);
    ASSERT_TRUE(pass.Run(0, 0, 0, 150, &updater));
    // 64 pixels a row: 150 rows (9600) stay in the record; the 157th row
    // (10048 waiting) makes the first flush.
    EXPECT_EQ(processed, 0);
    EXPECT_EQ(pass.record.StatusAccumulator, 64 * 150);
    // The second call uses the same record, so the 9600 waiting pixels carry over. Its seventh row
    // brings them to 10048 and flushes them; the other 43 rows (2752 pixels) wait again.
    ASSERT_TRUE(pass.Run(0, 150, 0, 50, &updater));
    EXPECT_EQ(processed + pass.record.StatusAccumulator, 64 * 200);
    EXPECT_EQ(processed, 64 * 157);
}

// Tasks as an executor runs them: per-task records over disjoint byte-aligned
// strips of one output image, one shared updater, the host reading its
// counter meanwhile. The strips together make the whole-image pass.
TEST(FilterCoreConcurrency, StripsOnSeveralThreadsMakeTheWholePass) {
    std::mt19937 rng(11);
    BitImage image = thinning_test::RandomBlobs(rng, 203, 300, 2, 0.1);
    std::vector<std::uint8_t> expected(image.bytes.size(), 0xEE);
    const int removed =
        reference::Pass(image, 0, 0, image.width, image.height, expected.data(), image.stride);

    // Start column and width of each strip. The starts are multiples of 8, so no two threads write
    // the same output byte, and the strips join without gaps: 64 + 48 + 8 + 83 = 203.
    const int strips[][2] = {{0, 64}, {64, 48}, {112, 8}, {120, 83}};
    constexpr int kTasks = 4;
    std::vector<std::uint8_t> output(image.bytes.size(), 0xEE);
    // One slot per task in one shared array; TaskIndex picks the slot, so the threads add to
    // different integers.
    std::vector<std::int32_t> slots(kTasks, 0);
    std::int32_t processed = 0;
    ProgressSemaphore updater(1);
    // Each task writes its own strip of the output; the destination is set per task.
    FilterSpace::filtersettings main =
        filter_record::PassRecord(image, nullptr, image.stride, slots.data());
    main.Processing_Ptr = &processed;
    // Each task gets a copy of the record, because a pass writes to its tables and its
    // accumulator. The vector has its final size before any thread starts, so the pointers into it
    // stay valid.
    std::vector<FilterSpace::filtersettings> tasks(kTasks, main);
    std::atomic<bool> done{false};
    std::thread host([&] {
        std::int32_t last = 0;
        while (!done.load()) {
            const std::int32_t now =
                std::atomic_ref<std::int32_t>(processed).load(std::memory_order_relaxed);
            // The flushes only add, so the host must not see the progress go backwards, whichever
            // task reports.
            EXPECT_GE(now, last);
            last = now;
        }
    });
    std::vector<std::thread> workers;
    std::vector<int> results(kTasks, 0);
    for (int t = 0; t < kTasks; ++t) {
        tasks[static_cast<std::size_t>(t)].TaskIndex = t;
        // The destination pointer is that of the strip's first byte, not of the image: the strip
        // at column 120 starts 15 bytes into each row.
        tasks[static_cast<std::size_t>(t)].DataOut = output.data() + strips[t][0] / 8;
        // t is captured by value because the loop changes it while the thread runs; the vectors
        // outlive the threads and are captured by reference.
        workers.emplace_back([&, t] {
            results[static_cast<std::size_t>(t)] = FilterCore(
                &tasks[static_cast<std::size_t>(t)], strips[t][0], 0, strips[t][1], 0, &updater);
        });
    }
    for (auto& w : workers) w.join();
    // Set after the workers are joined, so the host watches the counter for the whole run.
    done.store(true);
    host.join();

    EXPECT_EQ(results, std::vector<int>(kTasks, 1));
    // Equality at the seams needs each strip to judge its border pixels by their neighbours in the
    // input outside the strip.
    EXPECT_EQ(output, expected);
    EXPECT_EQ(slots[0] + slots[1] + slots[2] + slots[3], removed);
    std::int32_t waiting = 0;
    for (const auto& t : tasks) waiting += t.StatusAccumulator;
    // Counts too small to flush stay in the task records, so the full 203 * 300 = 60900 is the
    // host's counter plus these remainders.
    EXPECT_EQ(processed + waiting, image.width * image.height);
}

}  // namespace
