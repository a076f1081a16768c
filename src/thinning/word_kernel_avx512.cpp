// The AVX-512 word kernel: eight words of a row per step, then four. This
// file is compiled with AVX-512 F, BW and VL enabled; it is only called where the
// processor has them.

#if defined(THINNING_X86_KERNELS)

#include "thinning/word_kernel.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

std::int32_t Avx512WordRowKernel(const filtersettings& /*f*/, const WorkingImage& image,
                                 std::int32_t sx, std::int32_t y, std::int32_t w, std::int32_t rows,
                                 std::uint8_t* dest, std::int32_t dest_stride) {
    return WordRowKernelWith<Avx512Lanes, Avx2Lanes>(image, sx, y, w, rows, dest, dest_stride);
}

}  // namespace FilterSpace

#endif
