// The AVX-512 word kernels of every rule: eight words of a row per step, then
// four. This file is compiled with AVX-512 F, BW and VL enabled; it is only
// called where the processor has them.

#if defined(THINNING_X86_KERNELS)

#include "thinning/rule_kernels_impl.h"
#include "thinning/word_kernel.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

RowKernel Avx512WordKernel(RuleId rule) {
    return WordKernelOf<Avx512Lanes, Avx2Lanes>(rule);
}

}  // namespace FilterSpace

#endif
