// The portable word kernel, and the choice of the row kernel FilterCore runs.

#include "thinning/word_kernel.h"

#include <atomic>

#include "cpu/cpu.h"
#include "thinning/word_kernel_impl.h"

namespace FilterSpace {

std::int32_t PortableWordRowKernel(const filtersettings& /*f*/, const WorkingImage& image,
                                   std::int32_t sx, std::int32_t y, std::int32_t w,
                                   std::int32_t rows, std::uint8_t* dest,
                                   std::int32_t dest_stride) {
    return WordRowKernelWith<WordLanes>(image, sx, y, w, rows, dest, dest_stride);
}

namespace {

// The AVX kernels exist only where the build made them (x86-64).
#if defined(THINNING_X86_KERNELS)
bool ProcessorRunsAvx2() {
    return Is_Supported_AVX2();
}
bool ProcessorRunsAvx512() {
    return Is_Supported_AVX512();
}
#else
bool ProcessorRunsAvx2() {
    return false;
}
bool ProcessorRunsAvx512() {
    return false;
}
#endif

PassKernel FastestKernel() {
    static const PassKernel fastest = ProcessorRunsAvx512() ? PassKernel::Avx512
                                      : ProcessorRunsAvx2() ? PassKernel::Avx2
                                                            : PassKernel::Portable;
    return fastest;
}

PassKernel Resolved(PassKernel kernel) {
    return kernel == PassKernel::Auto ? FastestKernel() : kernel;
}

std::atomic<PassKernel> selected_kernel{PassKernel::Auto};

}  // namespace

RowKernel RowKernelFor(PassKernel kernel) {
    switch (Resolved(kernel)) {
        case PassKernel::Table:
            return TableRowKernel;
        case PassKernel::Portable:
            return PortableWordRowKernel;
#if defined(THINNING_X86_KERNELS)
        case PassKernel::Avx2:
            return ProcessorRunsAvx2() ? Avx2WordRowKernel : nullptr;
        case PassKernel::Avx512:
            return ProcessorRunsAvx512() ? Avx512WordRowKernel : nullptr;
#endif
        default:
            return nullptr;
    }
}

bool IsPassKernelAvailable(PassKernel kernel) {
    return RowKernelFor(kernel) != nullptr;
}

bool SelectPassKernel(PassKernel kernel) {
    if (!IsPassKernelAvailable(kernel)) return false;
    selected_kernel.store(kernel, std::memory_order_relaxed);
    return true;
}

PassKernel SelectedPassKernel() {
    return Resolved(selected_kernel.load(std::memory_order_relaxed));
}

PassKernel ResolvePassKernel(PassKernel kernel) {
    return Resolved(kernel);
}

RowKernel ActiveRowKernel() {
    return RowKernelFor(selected_kernel.load(std::memory_order_relaxed));
}

}  // namespace FilterSpace
