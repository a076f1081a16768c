#pragma once
// The pass loop of a filter run, on a record whose pins are known usable.
// ImageFilter::ExecuteFilter builds the record from the host's tree, checks
// its geometry and hands it here with the machine's processor count; tests
// call it with any count.

#include <cstdint>

#include "parallel/progress.h"
#include "settings/filtersettings.h"
#include "thinning/thinning.h"

namespace FilterSpace {

struct RunOutcome {
    bool result = false;      // the last pass's result; false when no pass ran
    std::int32_t passes = 0;  // passes made
    std::int32_t slots = 0;   // ChangeCounters slots the run allocated
};

// std::thread::hardware_concurrency(), at least 1.
std::int32_t LogicalProcessors();

// Copies the input into the output and makes passes of `pass` over it until
// one removes nothing or FilteringIterationsLimit passes are made (none when
// the limit is negative). A pass is StepsPerPass(f) steps, each with
// f.SubIteration set and the working copy refreshed. Multi-core when nCoreEnabled is nonzero, there is
// more than one processor and both images have one bit per pixel; the output
// is the same either way. Every task does its work in every pass. A
// multi-core run starts its worker threads once, on its first pass split
// into tasks, refreshes the working copy on them too, and ends them before it
// returns. However it ends, the processed counter then equals the total
// counter, the stop flag is 0 and f's DataIn and ChangeCounters are back to
// what they were.
RunOutcome RunFilterPasses(filtersettings& f, std::int32_t processors, PassFunction pass = FilterCore);

}  // namespace FilterSpace
