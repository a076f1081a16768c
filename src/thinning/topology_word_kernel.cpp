// The portable word kernel of the topology-preserving rule, and the choice of
// its row kernels.

#include "thinning/topology_kernel.h"
#include "thinning/topology_kernel_impl.h"
#include "thinning/word_kernel.h"

namespace FilterSpace {

std::int32_t TopologyPortableRowKernel(const filtersettings& f, const WorkingImage& image,
                                       std::int32_t sx, std::int32_t y, std::int32_t w,
                                       std::int32_t rows, std::uint8_t* dest,
                                       std::int32_t dest_stride) {
    return TopologyRowKernelWith<WordLanes>(f, image, sx, y, w, rows, dest, dest_stride);
}

RowKernel TopologyRowKernelFor(PassKernel kernel) {
    // The same kernels run on the same processors as the filter's own rule.
    if (RowKernelFor(kernel) == nullptr) return nullptr;
    switch (ResolvePassKernel(kernel)) {
        case PassKernel::Table:
            return RowByRow<TopologyTableRowKernel>;
        case PassKernel::Portable:
            return TopologyPortableRowKernel;
#if defined(THINNING_X86_KERNELS)
        case PassKernel::Avx2:
            return TopologyAvx2RowKernel;
        case PassKernel::Avx512:
            return TopologyAvx512RowKernel;
#endif
        default:
            return nullptr;
    }
}

}  // namespace FilterSpace
