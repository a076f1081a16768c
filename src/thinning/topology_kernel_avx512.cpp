// The AVX-512 word kernel of the topology-preserving rule: eight words of a
// row per step, then four. Compiled with AVX-512 F, BW and VL enabled; only
// called where the processor has them.

#if defined(THINNING_X86_KERNELS)

#include "thinning/topology_kernel.h"
#include "thinning/topology_kernel_impl.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

std::int32_t TopologyAvx512RowKernel(const filtersettings& f, const WorkingImage& image,
                                     std::int32_t sx, std::int32_t y, std::int32_t w,
                                     std::int32_t rows, std::uint8_t* dest,
                                     std::int32_t dest_stride) {
    return TopologyRowKernelWith<Avx512Lanes, Avx2Lanes, WordLanes>(f, image, sx, y, w, rows, dest,
                                                                    dest_stride);
}

}  // namespace FilterSpace

#endif
