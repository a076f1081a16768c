// The portable word kernels of every rule, and the choice of the row kernel
// FilterCore runs.

#include "thinning/word_kernel.h"

#include <atomic>

#include "cpu/cpu.h"
#include "thinning/rule_kernels_impl.h"

namespace FilterSpace {

// Turns a requested kernel into a row kernel in two steps: Auto becomes the widest form the
// processor runs, then a lookup gives that form's kernel, or null where it cannot run. The
// filter's process-wide choice is one atomic, written only after such a lookup succeeds.
// ActiveRowKernel repeats the lookup at each call, so a new selection reaches only later calls.
RowKernel PortableWordKernel(RuleId rule) {
    return WordKernelOf<WordLanes>(rule);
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
    // Initialised once, even with concurrent first callers; later calls reuse the result.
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

RowKernel WordKernelFor(RuleId rule, PassKernel kernel) {
    switch (Resolved(kernel)) {
        case PassKernel::Portable:
            return PortableWordKernel(rule);
#if defined(THINNING_X86_KERNELS)
        case PassKernel::Avx2:
            // An explicit request is not downgraded: Avx2 on a processor without it gives null,
            // not Portable.
            return ProcessorRunsAvx2() ? Avx2WordKernel(rule) : nullptr;
        case PassKernel::Avx512:
            return ProcessorRunsAvx512() ? Avx512WordKernel(rule) : nullptr;
#endif
        // Table ends here too, so RowKernelFor must handle it before calling.
        default:
            return nullptr;
    }
}

RowKernel RowKernelFor(PassKernel kernel) {
    if (Resolved(kernel) == PassKernel::Table) return TableRowKernel;
    return WordKernelFor(RuleId::Filter, kernel);
}

bool IsPassKernelAvailable(PassKernel kernel) {
    return RowKernelFor(kernel) != nullptr;
}

bool SelectPassKernel(PassKernel kernel) {
    if (!IsPassKernelAvailable(kernel)) return false;
    // Auto is stored unresolved. Relaxed order suffices because no other data is published with
    // the value.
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
