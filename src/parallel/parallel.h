#pragma once
// Parallel execution: progress reporting, task partitioning and the executors.
// The executors receive the pass as a function pointer, so this subsystem does
// not depend on the thinning engine; the engine depends on it for progress.

#include "parallel/progress.h"
// The parallel helper adds partition.h and executors.h and includes them here.

namespace FilterSpace {

// The static operations of this subsystem that ImageFilterBase inherits.
// (UpdateFilterStatus comes through ProgressReporting.)
struct ParallelToolkit : ProgressReporting {};

}  // namespace FilterSpace
