// The AVX2 word kernels of every rule: four words of a row per step. This
// file is compiled with AVX2 enabled; it is only called where the processor
// has AVX2.

#if defined(THINNING_X86_KERNELS)

#include "thinning/rule_kernels_impl.h"
#include "thinning/word_kernel.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

RowKernel Avx2WordKernel(RuleId rule) {
    return WordKernelOf<Avx2Lanes>(rule);
}

}  // namespace FilterSpace

#endif
