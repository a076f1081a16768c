#pragma once
// Progress reporting to the host and the shape of a pass function.

#include <cstdint>
#include <semaphore>

#include "settings/filtersettings.h"

namespace FilterSpace {

// Serialises the workers' additions to the host's processed counter.
// Initial count 1, maximum 1; one per call of the toolkit's executors, null
// when one thread runs and in the band run, whose threads report through
// records of their own.
using ProgressSemaphore = std::counting_semaphore<1>;

// One thinning pass over the rectangle (sx, sy, sw, sh) of f's image, writing
// from f->DataOut; sw or sh 0 stands for the full width or height.
using PassFunction = bool (*)(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                              std::int32_t sh, ProgressSemaphore* updater);

struct ProgressReporting {
    // Adds `processed_pixels` (an increment) to f's accumulator and flushes it
    // into the host's processed counter: always without an updater, and with
    // one only once more than 10000 pixels wait and the updater is acquired
    // within 5 ms. Host memory is accessed through std::atomic_ref.
    static void UpdateFilterStatus(filtersettings* f, std::int32_t processed_pixels,
                                   ProgressSemaphore* updater);
};

}  // namespace FilterSpace
