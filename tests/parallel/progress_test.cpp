// UpdateFilterStatus: the accumulator, the batch threshold, the bounded wait
// for the updater, and several workers adding to one host counter.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "parallel/progress.h"

namespace {

using FilterSpace::filtersettings;
using FilterSpace::ProgressReporting;
using FilterSpace::ProgressSemaphore;

// Everything but the counter's address starts at zero. The record holds only a pointer, so the
// counter must outlive it.
filtersettings RecordCountingInto(std::int32_t* host_counter) {
    filtersettings f{};
    f.Processing_Ptr = host_counter;
    return f;
}

TEST(UpdateFilterStatus, WithoutUpdaterEveryCallFlushes) {
    std::int32_t host = 40;
    filtersettings f = RecordCountingInto(&host);
    f.StatusAccumulator = 7;  // left over from earlier calls
    // The 7 pixels left over go out with the first call: 40 + 7 + 1 makes 48.
    std::int32_t expected = 40 + 7;
    // The amounts lie on both sides of the 10000 threshold and include 0, since without an updater
    // the threshold must not matter.
    for (const std::int32_t pixels : {1, 0, 250, 10000, 10001, 30000}) {
        ProgressReporting::UpdateFilterStatus(&f, pixels, nullptr);
        expected += pixels;
        EXPECT_EQ(host, expected) << pixels;
        EXPECT_EQ(f.StatusAccumulator, 0) << pixels;
    }
}

TEST(UpdateFilterStatus, WithUpdaterOnlyMoreThanTenThousandAreFlushed) {
    // One call and the state expected after it: what the host has been given and what still waits
    // in the record.
    struct Step {
        std::int32_t pixels;
        std::int32_t host_after;
        std::int32_t waiting_after;
    };
    // The threshold is exclusive and applies to the sum: 10000 waits, and 1 more makes 10001 and
    // flushes. In the third row 10001 goes out at once, 10000 waits, and 5000 more brings the host
    // to 25001.
    const std::vector<std::vector<Step>> sequences = {
        {{10000, 0, 10000}, {1, 10001, 0}},
        {{9999, 0, 9999}, {1, 0, 10000}, {0, 0, 10000}, {2, 10002, 0}},
        {{10001, 10001, 0}, {10000, 10001, 10000}, {5000, 25001, 0}},
        {{4000, 0, 4000}, {4000, 0, 8000}, {4000, 12000, 0}},
    };
    for (const auto& steps : sequences) {
        std::int32_t host = 0;
        filtersettings f = RecordCountingInto(&host);
        ProgressSemaphore updater(1);
        for (const Step& s : steps) {
            ProgressReporting::UpdateFilterStatus(&f, s.pixels, &updater);
            EXPECT_EQ(host, s.host_after) << "after adding " << s.pixels;
            EXPECT_EQ(f.StatusAccumulator, s.waiting_after) << "after adding " << s.pixels;
        }
        EXPECT_TRUE(updater.try_acquire()) << "a flush must give the updater back";
    }
}

TEST(UpdateFilterStatus, BusyUpdaterLeavesThePixelsWaitingForALaterCall) {
    std::int32_t host = 0;
    filtersettings f = RecordCountingInto(&host);
    ProgressSemaphore updater(1);

    // Another worker holds the updater for much longer than the 5 ms wait.
    std::atomic<bool> holding{false}, give_back{false};
    // The same thread acquires and releases, and holding tells the test when the updater is really
    // taken; without that signal the first call could still find it free.
    std::thread other([&] {
        updater.acquire();
        holding.store(true);
        while (!give_back.load()) std::this_thread::yield();
        updater.release();
    });
    while (!holding.load()) std::this_thread::yield();
    // Above the threshold, so a flush is tried; it gives up after the bounded wait, and the pixels
    // must remain in the record.
    ProgressReporting::UpdateFilterStatus(&f, 12000, &updater);
    EXPECT_EQ(host, 0);
    EXPECT_EQ(f.StatusAccumulator, 12000);
    ProgressReporting::UpdateFilterStatus(&f, 500, &updater);
    EXPECT_EQ(host, 0);
    EXPECT_EQ(f.StatusAccumulator, 12500);
    // Must come before the join, or the other thread would spin for ever.
    give_back.store(true);
    other.join();

    // 3 pixels alone would not flush; it is the sum of 12503 that exceeds the threshold, and all
    // of it goes out at once.
    ProgressReporting::UpdateFilterStatus(&f, 3, &updater);
    EXPECT_EQ(host, 12503);
    EXPECT_EQ(f.StatusAccumulator, 0);
}

TEST(UpdateFilterStatus, TimesOutWhenTheCallerItselfHoldsTheUpdater) {
    std::int32_t host = 0;
    filtersettings f = RecordCountingInto(&host);
    ProgressSemaphore updater(1);
    ASSERT_TRUE(updater.try_acquire());
    ProgressReporting::UpdateFilterStatus(&f, 20000, &updater);  // returns after the wait
    EXPECT_EQ(host, 0);
    EXPECT_EQ(f.StatusAccumulator, 20000);
    // Had the failed call released what it did not hold, the count would be 1 again and this would
    // succeed.
    EXPECT_FALSE(updater.try_acquire()) << "the failed wait must not release the updater";
    updater.release();
}

TEST(UpdateFilterStatus, WithoutHostCounterOnlyTheAccumulatorGrows) {
    ProgressSemaphore updater(1);
    ASSERT_TRUE(updater.try_acquire());  // held: a flush attempt would wait and fail
    // Once without an updater and once with one that is taken. 30002 pixels are well above the
    // threshold, yet without a counter they stay in the record.
    for (ProgressSemaphore* u : {static_cast<ProgressSemaphore*>(nullptr), &updater}) {
        filtersettings f{};
        ProgressReporting::UpdateFilterStatus(&f, 30000, u);
        ProgressReporting::UpdateFilterStatus(&f, 2, u);
        EXPECT_EQ(f.StatusAccumulator, 30002);
        EXPECT_EQ(f.Processing_Ptr, nullptr);
    }
    updater.release();
}

// A record without a host counter keeps every pass's pixels: the count wraps
// around rather than overflowing (the undefined-behaviour sanitizer watches).
TEST(UpdateFilterStatus, AccumulatorWrapsInsteadOfOverflowing) {
    filtersettings f{};
    f.StatusAccumulator = std::numeric_limits<std::int32_t>::max();
    // 2147483647 + 1 becomes -2147483648. The record has no host counter, so the sum stays where
    // it can be read.
    ProgressReporting::UpdateFilterStatus(&f, 1, nullptr);
    EXPECT_EQ(f.StatusAccumulator, std::numeric_limits<std::int32_t>::min());
}

TEST(UpdateFilterStatus, NullRecordIsIgnored) {
    ProgressSemaphore updater(1);
    ProgressReporting::UpdateFilterStatus(nullptr, 20000, &updater);
    // The updater is still free, so the call on a null record did not keep it.
    EXPECT_TRUE(updater.try_acquire());
}

// Workers with their own records and one updater, as an executor runs them,
// while the host reads its counter: nothing is lost or counted twice.
TEST(UpdateFilterStatus, WorkersShareTheHostCounter) {
    constexpr int kWorkers = 8;
    constexpr int kRows = 4000;
    constexpr std::int32_t kRowWidth = 97;
    std::int32_t host = 0;
    ProgressSemaphore updater(1);
    // Each copy has its own accumulator, but all of them point at the same counter.
    std::vector<filtersettings> records(kWorkers, RecordCountingInto(&host));

    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::int32_t last = 0;
        while (!done.load()) {
            // The workers add to this counter at the same time, so a plain read would be a data
            // race. Only positive amounts are added, so the value may never go down.
            const std::int32_t now =
                std::atomic_ref<std::int32_t>(host).load(std::memory_order_relaxed);
            EXPECT_GE(now, last);
            last = now;
        }
    });
    std::vector<std::thread> workers;
    // By reference, so that each thread works on the record in the vector, whose leftover is
    // summed below; the vector must not grow meanwhile.
    for (auto& record : records)
        workers.emplace_back([&updater, &record] {
            for (int r = 0; r < kRows; ++r)
                ProgressReporting::UpdateFilterStatus(&record, kRowWidth, &updater);
        });
    for (auto& w : workers) w.join();
    // Set after the workers are joined, so the reader watches throughout; once it is joined too,
    // the counter can be read plainly.
    done.store(true);
    reader.join();

    // What a worker had not flushed at its end is still in its record. With 97 pixels a row, the
    // sum first passes 10000 at row 104, with 10088.
    std::int32_t waiting = 0;
    for (const auto& record : records) waiting += record.StatusAccumulator;
    EXPECT_GT(host, 0);
    // 8 * 4000 * 97 = 3104000, however the flushes fell; a lost or doubled update would change the
    // sum.
    EXPECT_EQ(host + waiting, kWorkers * kRows * kRowWidth);
}

}  // namespace
