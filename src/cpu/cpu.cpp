// The instruction sets of the pass kernels, and the machine's processor count.

#include "cpu/cpu.h"

#include <algorithm>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#define THINNING_HAVE_CPUID 1
#endif

namespace FilterSpace {

// __builtin_cpu_supports also asks whether the operating system saves the
// AVX registers, which CPUID's feature bits alone do not say.
bool Is_Supported_AVX2() {
#ifdef THINNING_HAVE_CPUID
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    }();
    return supported;
#else
    return false;
#endif
}

bool Is_Supported_AVX512() {
#ifdef THINNING_HAVE_CPUID
    static const bool supported = [] {
        __builtin_cpu_init();
        return Is_Supported_AVX2() && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }();
    return supported;
#else
    return false;
#endif
}

std::int32_t LogicalProcessorCount() {
    return static_cast<std::int32_t>(std::max(1U, std::thread::hardware_concurrency()));
}

}  // namespace FilterSpace
