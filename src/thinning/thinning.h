#pragma once
// The thinning engine: the neighbourhood lookup tables and one thinning pass.

#include <cstdint>

#include "parallel/progress.h"
#include "settings/filtersettings.h"

namespace FilterSpace {

// Fills the five lookup tables of `f` (f must not be null) and nothing else.
void InitFilter(filtersettings* f);

// One thinning pass over the rectangle (sx, sy, sw, sh) of the working copy
// f->DataIn into the destination f->DataOut (rows f->StrideOut apart); sw or
// sh 0 means the full width or height; sx is a multiple of 8. Adds the
// removed count to f->ChangeCounters[f->TaskIndex] unless that slot is -1.
// False for a null record or a null DataIn, and for a rectangle or geometry
// that would reach outside the images (then nothing is touched either).
// The pass runs step f->SubIteration of the rule f->Rule names
// (thinning/rules.h; 0, and any number that names no rule, is the filter's own).
bool FilterCore(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                std::int32_t sh, ProgressSemaphore* updater);

// How many parallel steps make one pass of the rule `f` selects: 1 for the
// filter's own rule, 2 for the topology-preserving one and most other tools' rules, 4 for
// Leptonica's. The driver runs each step over the whole image (every task reading the image as it
// stood when the step began), with f->SubIteration set to the step's number from 0 on, and counts
// the removals of all steps for the pass.
std::int32_t StepsPerPass(const filtersettings& f);

// The row kernels a pass can run with: the table-driven one, and the
// word-parallel ones (bit-identical to it) for plain 64-bit integers, AVX2 and
// AVX-512. Auto stands for the fastest one this processor can run.
enum class PassKernel { Auto, Table, Portable, Avx2, Avx512 };

// Whether this build and this processor can run `kernel` (Auto always can).
bool IsPassKernelAvailable(PassKernel kernel);

// Makes FilterCore run `kernel` from now on, for the whole process (tests and
// benchmarks compare the kernels this way; the default is Auto). Returns false
// and changes nothing when the kernel is not available.
bool SelectPassKernel(PassKernel kernel);

// The kernel FilterCore runs now, Auto resolved to the one it stands for.
PassKernel SelectedPassKernel();

}  // namespace FilterSpace
