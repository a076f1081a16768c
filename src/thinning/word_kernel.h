#pragma once
// Word-parallel row kernels: every rule evaluated for 64 pixels per machine
// word (or a whole SIMD register of words) with bitwise operations on the
// packed rows, through the one strip walker (strip_walker.h). Every kernel
// here gives exactly the removals of its rule's table form; which one
// FilterCore uses is chosen once, at run time.

#include <cstdint>

#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace FilterSpace {

// The word kernel of `rule`: 64 pixels per step with plain 64-bit integer
// operations, which builds everywhere;
RowKernel PortableWordKernel(RuleId rule);
#if defined(THINNING_X86_KERNELS)
// 256 pixels per step, which needs AVX2 and POPCNT;
RowKernel Avx2WordKernel(RuleId rule);
// 512 pixels per step, which needs AVX-512 F, BW and VL.
RowKernel Avx512WordKernel(RuleId rule);
#endif

// The word kernel of `rule` for `kernel` (Auto: the fastest this processor
// runs), or null for the table form and where this processor or build cannot
// run it.
RowKernel WordKernelFor(RuleId rule, PassKernel kernel);

// The filter's own rule's row kernel of `kernel` (Auto: the fastest this
// processor runs; Table: its table form), or null when this processor or
// build cannot run it.
RowKernel RowKernelFor(PassKernel kernel);

// `kernel` with Auto replaced by the fastest kernel this processor runs.
PassKernel ResolvePassKernel(PassKernel kernel);

// The filter rule's row kernel FilterCore runs: the one SelectPassKernel
// chose, Auto until then.
RowKernel ActiveRowKernel();

}  // namespace FilterSpace
