// The executors: which tasks run where and in which phase, what a worker
// does when its pass throws, and one real thinning pass split into tasks
// against the same pass on one thread, with and without a stop request.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/host_tree.h"
#include "support/thread_count.h"
#include "thinning/thinning.h"
#include "toolkit/executors.h"
#include "toolkit/parallel_toolkit.h"
#include "toolkit/partition.h"

namespace FilterSpace {
namespace {

// --- a pass that only records what it was given --------------------------------

struct Call {
    std::int32_t task_index;
    std::int32_t x, y, w, h;
    // Compared only as an address. No test reads through it, so a seam buffer that is gone after
    // the run does no harm here.
    const std::uint8_t* data_out;
    std::int32_t stride_out;
    std::int32_t execution_size;
    // False when the pass runs directly on the calling thread and true for a task of a phase, so
    // it tells the two paths apart.
    bool has_updater;
    std::thread::id thread;
};

// Workers of one phase append at the same time. The tests read the list without this lock, which
// works only because the executor has returned by then. Entries of one phase stand in the order
// the lock was won, not in task order.
std::mutex calls_mutex;
std::vector<Call> calls;
// Set by a test before it starts the executor and only read while passes run, so a plain bool is
// enough.
bool recording_result = true;

// Touches no pixels, which is why its records can use one buffer as both input and output.
bool RecordingPass(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                   std::int32_t sh, ProgressSemaphore* updater) {
    const std::lock_guard lock(calls_mutex);
    calls.push_back({f->TaskIndex, sx, sy, sw, sh, f->DataOut, f->StrideOut, f->nCoreExecutionSize,
                     updater != nullptr, std::this_thread::get_id()});
    return recording_result;
}

class Executors : public ::testing::Test {
  protected:
    // The globals outlive a test, so calls left by an earlier one would spoil the counts of the
    // next.
    void SetUp() override {
        calls.clear();
        recording_result = true;
    }

    // The record points into image_, and each call replaces that image. A record from an earlier
    // call must not be used after the next one.
    filtersettings Record(std::int32_t width, std::int32_t height) {
        image_ = host_tree::HostImage(width, height);
        filtersettings f{};
        f.Width = width;
        f.Height = height;
        f.StrideIn = f.StrideOut = image_.stride;
        f.PixelSizeIn = f.PixelSizeOut = 1;
        f.DataIn = f.DataOut = image_.data();
        f.nCoreEnabled = 1;
        // With 2, box mode puts seams between the blocks. The test that wants none sets 0 instead.
        f.nCoreExecutionSize = 2;
        return f;
    }

    // Owns the pixels behind the current record, so it has to live as long as the executor runs.
    host_tree::HostImage image_;
};

TEST_F(Executors, SmallImagesAndSwitchedOffRunsStayOnTheCallingThread) {
    struct Case {
        std::int32_t width, height, enabled, processors;
    };
    // 9999 pixels; multi-core off; one task's worth of pixels; one processor.
    const Case cases[] = {{99, 101, 1, 8},
                          {1000, 1000, 0, 8},
                          {100, 100, 1, 8},
                          {199, 100, 1, 8},
                          {1000, 1000, 1, 1}};
    // 199 x 100 is 19900 pixels and still makes a single task with eight processors, so the
    // processor count alone does not bring in workers.
    for (const Case& c : cases) {
        for (const bool box : {true, false}) {
            // SetUp runs once per test, not once per case, so the list has to be emptied here for
            // the count of one call to hold.
            calls.clear();
            filtersettings f = Record(c.width, c.height);
            f.nCoreEnabled = c.enabled;
            // A parallel run answers true even when its passes return false. Getting false back
            // therefore proves that the pass was called directly.
            recording_result = false;
            const bool result =
                box ? ParallelToolkit::ExecuteFilterBox(&f, RecordingPass, c.processors)
                    : ParallelToolkit::ExecuteFilterBlock(&f, RecordingPass, c.processors);
            EXPECT_FALSE(result) << "the pass's own result comes back";
            // Must stop the test on failure, because front() on an empty list is undefined.
            ASSERT_EQ(calls.size(), 1u);
            const Call& call = calls.front();
            EXPECT_EQ(call.thread, std::this_thread::get_id());
            EXPECT_EQ(call.x, 0);
            EXPECT_EQ(call.y, 0);
            EXPECT_EQ(call.w, c.width);
            EXPECT_EQ(call.h, c.height);
            EXPECT_FALSE(call.has_updater);
            EXPECT_EQ(call.task_index, 0);
            EXPECT_EQ(call.data_out, image_.data());
        }
    }
}

TEST_F(Executors, BoxPhasesRunSeamsFirstOnWorkerThreads) {
    filtersettings f = Record(1000, 1000);
    recording_result = false;  // worker results are not collected
    EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, RecordingPass, 4));
    // 4 columns, 1 row: three column seams, then four blocks.
    ASSERT_EQ(calls.size(), 7u);
    // The split by position relies on a phase ending before the next begins: the first three
    // entries can only be seams if no block started early.
    std::vector<Call> seams(calls.begin(), calls.begin() + 3);
    std::vector<Call> blocks(calls.begin() + 3, calls.end());
    // Workers reach the recorder in any order, so both groups are sorted by x before they are
    // compared with fixed positions.
    std::sort(seams.begin(), seams.end(), [](const Call& a, const Call& b) { return a.x < b.x; });
    std::sort(blocks.begin(), blocks.end(), [](const Call& a, const Call& b) { return a.x < b.x; });
    // A block of 240 pixels and a seam of 8 repeat every 248: 240, 240 + 248 = 488, 488 + 248 =
    // 736.
    const std::int32_t seam_x[] = {240, 488, 736};
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(seams[j].x, seam_x[j]);
        EXPECT_EQ(seams[j].w, 8);
        EXPECT_EQ(seams[j].y, 0);
        EXPECT_EQ(seams[j].h, 1000);
        // Seams write to a buffer of their own. Each is 8 one-bit pixels, so one byte wide, and
        // three of them side by side make a row of 3 bytes.
        EXPECT_EQ(seams[j].stride_out, 3);
        EXPECT_EQ(seams[j].task_index, j);
    }
    const std::int32_t block_x[] = {0, 248, 496, 744};
    // The last block takes what the rounding left over: 1000 - 744 = 256.
    const std::int32_t block_w[] = {240, 240, 240, 256};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(blocks[k].x, block_x[k]);
        EXPECT_EQ(blocks[k].w, block_w[k]);
        EXPECT_EQ(blocks[k].h, 1000);
        EXPECT_EQ(blocks[k].task_index, k);
        // Blocks write straight into the image. At one bit per pixel x = 248 is byte 31, and a
        // full row is 1000 / 8 = 125 bytes.
        EXPECT_EQ(blocks[k].data_out, image_.data() + block_x[k] / 8);
        EXPECT_EQ(blocks[k].stride_out, 125);
    }
    for (const Call& call : calls)
        EXPECT_TRUE(call.has_updater) << "a task of a phase shares the updater";
}

TEST_F(Executors, RowSeamsComeBeforeColumnSeams) {
    filtersettings f = Record(100, 1500);
    EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, RecordingPass, 16));
    // Built from the same record and processor count as the run above, so its seam and task counts
    // are those the executor worked with.
    const MultiThreadTaskVariables layout(&f, true, 16);
    // Without seams in both directions there would be no order between the two kinds to check.
    ASSERT_GT(layout.Rows, 1);
    ASSERT_GT(layout.Columns, 1);
    const std::size_t row_seams = static_cast<std::size_t>(layout.Rows - 1);
    const std::size_t column_seams = static_cast<std::size_t>(layout.Columns - 1);
    ASSERT_EQ(calls.size(),
              row_seams + column_seams + static_cast<std::size_t>(layout.TaskCount()));
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const Call& call = calls[i];
        // Shape gives the phase away: a row seam spans the full width and is 2 high, a column seam
        // spans the full height and is 8 wide, and a block is smaller than the image both ways.
        if (i < row_seams) {
            EXPECT_EQ(call.w, 100);
            EXPECT_EQ(call.h, 2);
        } else if (i < row_seams + column_seams) {
            EXPECT_EQ(call.h, 1500);
            EXPECT_EQ(call.w, 8);
        } else {
            EXPECT_LT(call.w, 100);
            EXPECT_LT(call.h, 1500);
        }
    }
}

TEST_F(Executors, ExecutionSizeZeroRunsTouchingBlocksAndIsRestored) {
    filtersettings f = Record(1000, 1000);
    f.nCoreExecutionSize = 0;
    EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, RecordingPass, 4));
    // The passes see 1, as checked below, but the caller's record must come back with the 0 it was
    // given.
    EXPECT_EQ(f.nCoreExecutionSize, 0);
    ASSERT_EQ(calls.size(), 4u);  // no seams
    std::int64_t area = 0;
    for (const Call& call : calls) {
        EXPECT_EQ(call.execution_size, 1);
        // With seams, the blocks of this image on four processors would add up to only 976 x 1000
        // pixels. The full million means that nothing was set aside for seams.
        area += static_cast<std::int64_t>(call.w) * call.h;
    }
    EXPECT_EQ(area, 1000 * 1000);
}

// --- failures inside workers ---------------------------------------------------

std::atomic<int> started{0};
// Passes raise started on entry and finished just before they leave. If the two differ once the
// executor is back, some worker is still between them.
std::atomic<int> finished{0};

bool ThrowingPass(filtersettings* f, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                  ProgressSemaphore*) {
    started.fetch_add(1);
    // Task 1 throws after 1 ms while task 2 sleeps for 2 ms, so a failure arrives while other work
    // is still going on.
    std::this_thread::sleep_for(std::chrono::milliseconds(f->TaskIndex % 3));
    // Counted before the throw, so that a failing task also counts as ended.
    finished.fetch_add(1);
    if (f->TaskIndex % 2 == 1) throw std::runtime_error("pass failed");
    return true;
}

TEST_F(Executors, AThrowingPassReachesTheCallerAfterEveryWorkerEnded) {
    // On four processors the box seams are tasks 0 to 2, so task 1 already fails in the seam
    // phase.
    for (const std::int32_t processors : {2, 4, 7, 16}) {
        for (const bool box : {true, false}) {
            started = 0;
            finished = 0;
            filtersettings f = Record(1000, 1000);
            if (!box) f.nCoreExecutionSize = 1;
            try {
                if (box) {
                    ParallelToolkit::ExecuteFilterBox(&f, ThrowingPass, processors);
                } else {
                    ParallelToolkit::ExecuteFilterBlock(&f, ThrowingPass, processors);
                }
                ADD_FAILURE() << "no exception with " << processors << " processors";
            } catch (const std::runtime_error& e) {
                // Both the type and the message have to survive the way from the worker to the
                // calling thread.
                EXPECT_STREQ(e.what(), "pass failed");
            }
            // Guards the next check, which would say little if only one pass had run.
            EXPECT_GT(started.load(), 1);
            EXPECT_EQ(finished.load(), started.load()) << "a worker outlived its executor";
        }
    }
}

// --- the worker pool -------------------------------------------------------------

using thread_count::ThreadsOfThisProcess;
using thread_count::ThreadsOnceJoinedOnesAreGone;

std::mutex ids_mutex;
std::set<std::thread::id> ids;
// Indexed by TaskIndex, so a phase that uses this pass may have at most 64 tasks.
std::atomic<int> runs_of_task[64];

// The throw on a missing updater happens on whichever thread runs the task. RunPhase hands it to
// the test, which then fails.
bool NotingPass(filtersettings* f, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                ProgressSemaphore* updater) {
    if (updater == nullptr) throw std::logic_error("a pool task without the phase's updater");
    runs_of_task[f->TaskIndex].fetch_add(1);
    const std::lock_guard lock(ids_mutex);
    ids.insert(std::this_thread::get_id());
    return true;
}

TEST(WorkerPool, ManyPhasesRunEveryTaskOnceOnTheSameThreads) {
    const std::size_t threads_before = thread_count::Baseline();
    ids.clear();
    {
        // The inner scope ends the pool before the final thread count is taken.
        WorkerPool pool(6);
        EXPECT_EQ(pool.Threads(), 6);
        // A pool of six adds five threads, because the thread that calls RunPhase works as the
        // sixth.
        EXPECT_EQ(ThreadsOfThisProcess(), threads_before + 5);
        // More records than threads, so the larger phases make some thread take a second task. The
        // vector is never resized, as the tasks keep pointers into it.
        std::vector<filtersettings> records(9);
        ProgressSemaphore updater(1);
        CompletionSemaphore completion(0);
        for (int phase = 0; phase < 2000; ++phase) {
            // Runs through 1 to 9 tasks and starts over: phase 0 has one task, phase 8 has nine,
            // phase 9 has one again.
            const std::size_t count = 1 + static_cast<std::size_t>(phase) % records.size();
            std::vector<PassTask> tasks;
            for (std::size_t k = 0; k < count; ++k) {
                records[k].TaskIndex = static_cast<std::int32_t>(k);
                // Resetting the slot here is possible because the previous RunPhase left no task
                // running.
                runs_of_task[k] = 0;
                tasks.push_back({NotingPass, &records[k], 0, 0, 8, 1});
            }
            pool.RunPhase(tasks, &updater, completion);
            for (std::size_t k = 0; k < count; ++k)
                ASSERT_EQ(runs_of_task[k].load(), 1) << "phase " << phase;
            // The semaphore serves all phases and has to be back at zero after each. A permit left
            // over could end the wait of a later phase too early.
            ASSERT_FALSE(completion.try_acquire()) << "a task signalled more than once";
        }
        // An upper bound and not an equality, since a thread may never win a task.
        EXPECT_LE(ids.size(), 6u);
    }
    EXPECT_EQ(ThreadsOnceJoinedOnesAreGone(threads_before), threads_before)
        << "a worker outlived its pool";
}

// Tasks 1, 3 and 5 throw, each with its own number in the message. The sleeps are 0, 200 and 400
// microseconds by TaskIndex % 3.
bool ThrowingOddTasks(filtersettings* f, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                      ProgressSemaphore*) {
    started.fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200 * (f->TaskIndex % 3)));
    finished.fetch_add(1);
    if (f->TaskIndex % 2 == 1) throw std::runtime_error("task " + std::to_string(f->TaskIndex));
    return true;
}

TEST(WorkerPool, AThrowingTaskStillSignalsAndTheFirstFailureReachesTheCaller) {
    WorkerPool pool(4);
    std::vector<filtersettings> records(7);
    std::vector<PassTask> tasks;
    for (std::size_t k = 0; k < records.size(); ++k) {
        records[k].TaskIndex = static_cast<std::int32_t>(k);
        tasks.push_back({ThrowingOddTasks, &records[k], 0, 0, 8, 1});
    }
    ProgressSemaphore updater(1);
    CompletionSemaphore completion(0);
    // Pool, updater and semaphore are reused on purpose: a failed phase must leave nothing behind
    // that upsets the next.
    for (int round = 0; round < 20; ++round) {
        started = 0;
        finished = 0;
        try {
            pool.RunPhase(tasks, &updater, completion);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            // First means lowest task number, not earliest in time: task 3 does not sleep and can
            // throw before task 1, which waits 200 microseconds.
            EXPECT_STREQ(e.what(), "task 1");
        }
        // A failure does not cancel the rest of the phase, so all seven tasks still run.
        EXPECT_EQ(started.load(), 7);
        EXPECT_EQ(finished.load(), 7) << "the phase returned before its tasks ended";
        EXPECT_FALSE(completion.try_acquire());
    }
    // The pool still serves phases after failures.
    tasks.resize(1);
    started = 0;
    // Only task 0 is left, and it does not throw.
    pool.RunPhase(tasks, &updater, completion);
    EXPECT_EQ(started.load(), 1);
}

// --- a real pass, split into tasks ---------------------------------------------

struct PassImages {
    std::vector<std::uint8_t> original;
    std::vector<std::uint8_t> thinned;  // one pass on one thread
};

// The record only borrows the image, the output, the counters and the stop flag. The caller keeps
// all of them alive until the run is over.
filtersettings PassRecord(host_tree::HostImage& working, std::vector<std::uint8_t>& out,
                          std::int32_t* counters, std::int32_t* stop) {
    filtersettings f{};
    f.Width = working.width;
    f.Height = working.height;
    f.StrideIn = f.StrideOut = working.stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.DataIn = working.data();
    f.DataOut = out.data();
    f.nCoreEnabled = 1;
    f.nCoreExecutionSize = 2;
    f.ChangeCounters = counters;
    f.nCoreKillSignal = stop;
    return f;
}

// Gives the reference the split passes are measured against.
PassImages OnePassOnOneThread(host_tree::HostImage& working) {
    PassImages images;
    images.original = working.bytes;
    // Starts as a copy of the image, so bytes the pass does not write, such as row padding, are
    // equal in both buffers.
    images.thinned = working.bytes;
    std::int32_t counter = 0;
    filtersettings f = PassRecord(working, images.thinned, &counter, nullptr);
    // The rectangle of zeros makes this a pass over the whole image.
    EXPECT_TRUE(FilterCore(&f, 0, 0, 0, 0, nullptr));
    // If the pass changed nothing, the thinned and original images would be the same and the
    // comparisons built on them would prove little.
    EXPECT_GT(counter, 0);
    return images;
}

TEST(ExecutorPass, SplitPassEqualsThePassOnOneThreadPaddingIncluded) {
    // Width, height and stride in bytes. The strides leave 5, 1, 2, 0 and 4 bytes of padding: 1003
    // pixels need 126 bytes, so a stride of 127 leaves one.
    const std::int32_t sizes[][3] = {
        {1000, 1000, 130}, {1003, 517, 127}, {20, 2000, 5}, {8000, 100, 1000}, {101, 1500, 17}};
    for (const auto& size : sizes) {
        host_tree::HostImage working(size[0], size[1], size[2]);
        host_tree::FillRandom(working, static_cast<std::uint32_t>(size[0] * 7 + size[1]), 0.6);
        const PassImages expected = OnePassOnOneThread(working);
        for (const std::int32_t processors : {2, 3, 4, 7, 16, 64}) {
            std::vector<std::uint8_t> out = expected.original;
            // Each task counts in the slot of its TaskIndex, which stays below the processor
            // count.
            std::vector<std::int32_t> counters(static_cast<std::size_t>(processors), 0);
            filtersettings f = PassRecord(working, out, counters.data(), nullptr);
            EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, FilterCore, processors));
            // Compares whole buffers, so a stray write into the padding fails too.
            EXPECT_TRUE(out == expected.thinned)
                << size[0] << "x" << size[1] << " on " << processors;
        }
    }
}

// Which task produced each byte of the output: the blocks, then the row seams
// across the whole width, then the column seams over them.
struct Segment {
    std::int32_t x_begin, x_end;  // pixels
};

// Lists one row from left to right. For 1000 pixels on four processors it gives 0..240, 240..248,
// 248..488 and so on up to 744..1000, seven segments in all.
std::vector<Segment> SegmentsAcross(const MultiThreadTaskVariables& p) {
    std::vector<Segment> segments;
    for (std::int32_t c = 0; c < p.Columns; ++c) {
        // For the last column ColumnSeamX holds the image width, so that block reaches the right
        // edge.
        segments.push_back({p.ColumnStartX[c], p.ColumnSeamX[c]});
        if (c + 1 < p.Columns)
            segments.push_back({p.ColumnSeamX[c], p.ColumnSeamX[c] + p.SeamWidth});
    }
    return segments;
}

// With the stop flag set before the pass, every task handles its first row
// only; every other row of a seam is the image as the pass found it.
TEST(ExecutorPass, StopBeforeThePassLeavesAllButEachTasksFirstRow) {
    host_tree::HostImage working(101, 1500, 17);  // a grid of 5 x 3 tasks
    host_tree::FillRandom(working, 99, 0.6);
    const PassImages images = OnePassOnOneThread(working);
    std::vector<std::uint8_t> out = images.original;
    std::vector<std::int32_t> counters(16, 0);
    // Set before the executor starts and not changed afterwards, so no second thread is needed and
    // the result is the same on every run.
    std::int32_t stop = 1;
    filtersettings f = PassRecord(working, out, counters.data(), &stop);
    EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, FilterCore, 16));

    const MultiThreadTaskVariables p(&f, true, 16);
    std::vector<std::uint8_t> expected = images.original;
    const auto take_thinned = [&](std::int32_t y, std::int32_t x_begin, std::int32_t x_end) {
        const std::size_t row = static_cast<std::size_t>(y) * working.stride;
        // Rounds up to take in a last byte that is only partly used: x_end = 101 gives 108 / 8 =
        // 13 bytes.
        const auto end = static_cast<std::size_t>((x_end + 7) / 8);
        std::copy(images.thinned.begin() + static_cast<std::ptrdiff_t>(row + x_begin / 8),
                  images.thinned.begin() + static_cast<std::ptrdiff_t>(row + end),
                  expected.begin() + static_cast<std::ptrdiff_t>(row + x_begin / 8));
    };
    const auto take_original = [&](std::int32_t y, std::int32_t x_begin, std::int32_t x_end) {
        const std::size_t row = static_cast<std::size_t>(y) * working.stride;
        const auto end = static_cast<std::size_t>((x_end + 7) / 8);
        std::copy(images.original.begin() + static_cast<std::ptrdiff_t>(row + x_begin / 8),
                  images.original.begin() + static_cast<std::ptrdiff_t>(row + end),
                  expected.begin() + static_cast<std::ptrdiff_t>(row + x_begin / 8));
    };
    for (std::int32_t r = 0; r < p.Rows; ++r)
        for (std::int32_t c = 0; c < p.Columns; ++c)
            take_thinned(p.RowStartY[r], p.ColumnStartX[c], p.ColumnSeamX[c]);
    // Only the first of the seam's two rows changes. The second keeps the original bytes that
    // expected started with.
    for (std::int32_t i = 0; i + 1 < p.Rows; ++i) take_thinned(p.RowSeamY[i], 0, p.Width);
    // Has to come after the row seams, because column seams are laid over them. Where the two
    // cross, the column seam is past its own first row, so original bytes go back over the thinned
    // ones.
    for (std::int32_t j = 0; j + 1 < p.Columns; ++j) {
        for (std::int32_t y = 0; y < p.Height; ++y) {
            if (y == 0) {
                take_thinned(y, p.ColumnSeamX[j], p.ColumnSeamX[j] + p.SeamWidth);
            } else {
                take_original(y, p.ColumnSeamX[j], p.ColumnSeamX[j] + p.SeamWidth);
            }
        }
    }
    ASSERT_GT(p.Rows, 1);
    ASSERT_GT(p.Columns, 1);
    EXPECT_TRUE(out == expected);
}

// A host thread sets the stop flag at a random moment of the pass: each row
// of each task is then either this pass's result or the image the pass began
// with, never anything else.
TEST(ExecutorPass, StopAtRandomMomentsLeavesRowsThinnedOrUntouched) {
    host_tree::HostImage working(2000, 1500, 256);  // 6 bytes of padding
    host_tree::FillRandom(working, 7, 0.6);
    const PassImages images = OnePassOnOneThread(working);
    std::mt19937 rng(2024);
    std::uniform_int_distribution<int> delay_us(0, 3000);
    for (int round = 0; round < 40; ++round) {
        // Goes through 2 to 16 processors and repeats: round 14 uses 16, round 15 uses 2 again.
        const std::int32_t processors = 2 + round % 15;
        std::vector<std::uint8_t> out = images.original;
        std::vector<std::int32_t> counters(static_cast<std::size_t>(processors), 0);
        std::int32_t stop = 0;
        filtersettings f = PassRecord(working, out, counters.data(), &stop);
        const int delay = delay_us(rng);
        std::thread host([&stop, delay] {
            std::this_thread::sleep_for(std::chrono::microseconds(delay));
            // The passes read the flag while this thread writes it. A plain store would be a data
            // race.
            std::atomic_ref<std::int32_t>(stop).store(1);
        });
        EXPECT_TRUE(ParallelToolkit::ExecuteFilterBox(&f, FilterCore, processors));
        // The thread holds a reference to stop, which ends with this round. A stop that comes
        // after the pass has ended is fine too: every row is then thinned.
        host.join();

        const MultiThreadTaskVariables p(&f, true, processors);
        // Tasks notice the stop at different rows, so one image row may be thinned in one segment
        // and untouched in the next. Only a single segment has to be uniform.
        for (const Segment& s : SegmentsAcross(p)) {
            const auto first = static_cast<std::size_t>(s.x_begin / 8);
            const auto end = static_cast<std::size_t>((s.x_end + 7) / 8);
            for (std::int32_t y = 0; y < working.height; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * working.stride;
                const bool thinned =
                    std::equal(out.begin() + static_cast<std::ptrdiff_t>(row + first),
                               out.begin() + static_cast<std::ptrdiff_t>(row + end),
                               images.thinned.begin() + static_cast<std::ptrdiff_t>(row + first));
                const bool untouched =
                    std::equal(out.begin() + static_cast<std::ptrdiff_t>(row + first),
                               out.begin() + static_cast<std::ptrdiff_t>(row + end),
                               images.original.begin() + static_cast<std::ptrdiff_t>(row + first));
                // Both can be true at once, on a row where thinning changes nothing.
                ASSERT_TRUE(thinned || untouched)
                    << "row " << y << " pixels " << s.x_begin << ".." << s.x_end << " on "
                    << processors << " processors";
            }
        }
        // Row padding belongs to no task.
        for (std::int32_t y = 0; y < working.height; ++y) {
            const std::size_t row = static_cast<std::size_t>(y) * working.stride;
            // 2000 pixels fill bytes 0 to 249 of a row, so bytes 250 to 255 are the padding.
            ASSERT_TRUE(
                std::equal(out.begin() + static_cast<std::ptrdiff_t>(row + 250),
                           out.begin() + static_cast<std::ptrdiff_t>(row + 256),
                           images.original.begin() + static_cast<std::ptrdiff_t>(row + 250)));
        }
    }
}

}  // namespace
}  // namespace FilterSpace
