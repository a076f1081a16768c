// Progress reporting into the host's processed counter.

#include "parallel/progress.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace FilterSpace {
namespace {

// Pixels that may wait in a record while other workers share the counter.
constexpr std::int32_t kBatchThreshold = 10000;
constexpr std::chrono::milliseconds kUpdaterWait{5};

// The accumulator is a count, not a quantity anybody does arithmetic with, and
// a record without a host counter keeps adding to it pass after pass: wrap
// around instead of overflowing.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The host reads its counter from its own threads while we add to it.
void AddToHostCounter(std::int32_t* counter, std::int32_t pixels) {
    std::atomic_ref<std::int32_t>(*counter).fetch_add(pixels, std::memory_order_relaxed);
}

void FlushAccumulator(filtersettings* f) {
    AddToHostCounter(f->Processing_Ptr, f->StatusAccumulator);
    f->StatusAccumulator = 0;
}

}  // namespace

void ProgressReporting::UpdateFilterStatus(filtersettings* f, std::int32_t processed_pixels,
                                           ProgressSemaphore* updater) {
    if (f == nullptr) return;
    f->StatusAccumulator = WrappingAdd(f->StatusAccumulator, processed_pixels);
    if (f->Processing_Ptr == nullptr) return;
    if (updater == nullptr) {
        FlushAccumulator(f);
        return;
    }
    if (f->StatusAccumulator <= kBatchThreshold) return;
    // A busy updater is no error: the pixels wait for a later call.
    if (!updater->try_acquire_for(kUpdaterWait)) return;
    FlushAccumulator(f);
    updater->release();
}

}  // namespace FilterSpace
