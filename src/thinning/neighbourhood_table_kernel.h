#pragma once
// The table form of the rules whose every step decides from the 3 x 3 window
// alone (neighbourhood_rules.h): the reference their word kernels must match.

#include <cstdint>

#include "thinning/neighbourhood_rules.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"

namespace FilterSpace {

// Whether (x, y), which may lie beyond the image, is an object pixel under
// the border convention (Fixed reads the nearest pixel inside, as RepeatEdge).
bool ObjectUnder(const WorkingImage& image, std::int32_t x, std::int32_t y, Border border);

// The neighbourhood code of (x, y) under the border convention.
std::uint8_t CodeUnder(const WorkingImage& image, std::int32_t x, std::int32_t y, Border border);

// The removals of one row for the step whose decision is `step`, by the
// conventions of a one-row kernel (pass_kernel.h). Under Border::Fixed the
// image's outermost rows and columns are never removed.
std::int32_t NeighbourhoodTableRow(const neighbourhood::StepTable& step, Border border,
                                   const WorkingImage& image, std::int32_t sx, std::int32_t y,
                                   std::int32_t w, std::uint8_t* dest_row);

}  // namespace FilterSpace
