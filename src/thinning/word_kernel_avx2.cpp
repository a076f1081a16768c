// The AVX2 word kernel: four words of a row per step. This file is compiled
// with AVX2 enabled; it is only called where the processor has AVX2.

#if defined(THINNING_X86_KERNELS)

#include "thinning/word_kernel.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

std::int32_t Avx2WordRowKernel(const filtersettings& /*f*/, const WorkingImage& image,
                               std::int32_t sx, std::int32_t y, std::int32_t w, std::int32_t rows,
                               std::uint8_t* dest, std::int32_t dest_stride) {
    return WordRowKernelWith<Avx2Lanes>(image, sx, y, w, rows, dest, dest_stride);
}

}  // namespace FilterSpace

#endif
