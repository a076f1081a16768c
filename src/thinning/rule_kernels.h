#pragma once
// The rules whose steps decide from the 3 x 3 window alone: their step
// tables and their table form.

#include <cstdint>
#include <span>

#include "thinning/neighbourhood_rules.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"

namespace FilterSpace {

// The decision of every step of `rule`, step 0 first; empty for a rule that
// needs more than the 3 x 3 window (the filter's own and the topology rule).
std::span<const neighbourhood::StepTable> NeighbourhoodSteps(RuleId rule);

// The table form of such a rule, or null for the other rules.
RowKernel NeighbourhoodTableKernel(RuleId rule);

}  // namespace FilterSpace
