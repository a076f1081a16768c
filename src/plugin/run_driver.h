#pragma once
// The pass loop of a filter run, on a record whose pins are known usable.
// ImageFilter::ExecuteFilter builds the record from the host's tree, checks
// its geometry and hands it here with the machine's processor count; tests
// call it with any count.

#include <cstdint>

#include "parallel/progress.h"
#include "parallel/row_bands.h"
#include "settings/filtersettings.h"
#include "thinning/thinning.h"

namespace FilterSpace {

struct RunOutcome {
    bool result = false;       // the last pass's result; false when no pass ran
    std::int32_t passes = 0;   // passes made
    std::int32_t slots = 0;    // ChangeCounters slots the run allocated
    std::int32_t threads = 0;  // threads that ran the passes, the calling one included
};

// How a run lays out its threads (kPixelsPerThread: parallel/row_bands.h);
// tests make small images use many threads.
struct RunTuning {
    std::int64_t pixels_per_thread = kPixelsPerThread;
};

// The processors this process may use (UsableProcessorCount: the affinity
// mask and the cgroup CPU quota), at least 1. The entry points read it once
// per run and hand it down.
std::int32_t LogicalProcessors();

// Copies the input into the output and makes passes of `pass` over it until
// one removes nothing, the host's stop flag ends one, or
// FilteringIterationsLimit passes are made (none when the limit is negative).
// A pass is StepsPerPass(f) steps over the whole image. Multi-core when
// nCoreEnabled is nonzero, there is more than one processor and both images
// have one bit per pixel: then up to min(processors, nCoreThreads when it is
// positive) threads, each with a band of rows for the whole run, as many as
// the image is worth; the output is the same either way. However it ends, the
// processed counter then equals the total counter, the stop flag is 0, no
// thread of the run is left, and f's DataIn and ChangeCounters are back to
// what they were.
RunOutcome RunFilterPasses(filtersettings& f, std::int32_t processors,
                           PassFunction pass = FilterCore, const RunTuning& tuning = {});

}  // namespace FilterSpace
