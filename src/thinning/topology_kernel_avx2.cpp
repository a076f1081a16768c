// The AVX2 word kernel of the topology-preserving rule: four words of a row
// per step. Compiled with AVX2 enabled; only called where the processor has it.

#if defined(THINNING_X86_KERNELS)

#include "thinning/topology_kernel.h"
#include "thinning/topology_kernel_impl.h"
#include "thinning/word_kernel_x86.h"

namespace FilterSpace {

std::int32_t TopologyAvx2RowKernel(const filtersettings& f, const WorkingImage& image,
                                   std::int32_t sx, std::int32_t y, std::int32_t w,
                                   std::int32_t rows, std::uint8_t* dest,
                                   std::int32_t dest_stride) {
    return TopologyRowKernelWith<Avx2Lanes, WordLanes>(f, image, sx, y, w, rows, dest, dest_stride);
}

}  // namespace FilterSpace

#endif
