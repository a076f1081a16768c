#pragma once
// The block and box executors of the toolkit: one pass over a partition of
// the image (toolkit/partition.h) on worker threads (toolkit/executors.h).
// They receive the pass as a function pointer, so the toolkit does not
// depend on the thinning engine. A run of this filter does not call them: it
// runs on bands of rows (parallel/band_run.h).

#include <cstdint>

#include "parallel/progress.h"
#include "settings/filtersettings.h"
#include "toolkit/executors.h"
#include "toolkit/partition.h"

namespace FilterSpace {

// The static operations of the toolkit's executors that ImageFilterBase inherits.
// (UpdateFilterStatus comes through ProgressReporting.)
struct ParallelToolkit : ProgressReporting {
    // One pass of `pass` over fsets's image with up to `processors` workers
    // on touching blocks. Runs on the calling thread, and returns the pass's
    // result, when the image has fewer than 10000 pixels, nCoreEnabled is
    // below 1 or the layout has one task; otherwise true once every worker has
    // finished. An execution size below 1 counts as 1.
    static bool ExecuteFilterBlock(filtersettings* fsets, PassFunction FilterCorePtr,
                                   std::int32_t processors);
    // The same with seams between the blocks: row seams, then column seams,
    // then the blocks, each phase waiting for the one before; the seams are
    // copied into the output at the end. An execution size below 1 hands the
    // pass to ExecuteFilterBlock with a size of 1 and restores it afterwards.
    // Failures (a thread that cannot be created, an exception of a pass)
    // reach the caller after every started worker has ended.
    static bool ExecuteFilterBox(filtersettings* fsets, PassFunction FilterCorePtr,
                                 std::int32_t processors);
};

}  // namespace FilterSpace
