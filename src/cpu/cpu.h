#pragma once
// What the run needs to know about the processor it runs on: the
// instruction-set extensions the pass kernels are built for and the number
// of logical processors a run may spread over. The AVX tests are read once;
// where there is no CPUID (another processor family, or an x86 too old to
// have it) they give false. The brand string and the older feature tests
// are the toolkit's (toolkit/processor.h).

#include <cstdint>

namespace FilterSpace {

// AVX2 with POPCNT, and an operating system that saves the wide registers:
// what the AVX2 kernels need.
bool Is_Supported_AVX2();
// AVX-512 F, BW and VL on top of AVX2: what the AVX-512 kernels need.
bool Is_Supported_AVX512();

// The logical processors of the machine, at least 1 (where the count is
// unknown, 1).
std::int32_t LogicalProcessorCount();

}  // namespace FilterSpace
