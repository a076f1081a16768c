#pragma once
// Word-parallel row kernels: the removal rule evaluated for 64 pixels per
// machine word (or a whole SIMD register of words) with bitwise operations on
// the packed rows. Every kernel here gives exactly the removals of
// TableRowKernel; which one FilterCore uses is chosen once, at run time.

#include <cstdint>

#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"

namespace FilterSpace {

// 64 pixels per step with plain 64-bit integer operations; builds everywhere.
std::int32_t PortableWordRowKernel(const filtersettings& f, const WorkingImage& image,
                                   std::int32_t sx, std::int32_t y, std::int32_t w,
                                   std::int32_t rows, std::uint8_t* dest, std::int32_t dest_stride);

#if defined(THINNING_X86_KERNELS)
// 256 pixels per step; needs AVX2 and POPCNT.
std::int32_t Avx2WordRowKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                               std::int32_t y, std::int32_t w, std::int32_t rows,
                               std::uint8_t* dest, std::int32_t dest_stride);
// 512 pixels per step; needs AVX-512 F, BW and VL.
std::int32_t Avx512WordRowKernel(const filtersettings& f, const WorkingImage& image,
                                 std::int32_t sx, std::int32_t y, std::int32_t w, std::int32_t rows,
                                 std::uint8_t* dest, std::int32_t dest_stride);
#endif

// The row kernel of `kernel` (Auto: the fastest this processor runs), or null
// when this processor or build cannot run it.
RowKernel RowKernelFor(PassKernel kernel);

// `kernel` with Auto replaced by the fastest kernel this processor runs.
PassKernel ResolvePassKernel(PassKernel kernel);

// The row kernel FilterCore runs: the one SelectPassKernel chose, Auto until then.
RowKernel ActiveRowKernel();

}  // namespace FilterSpace
