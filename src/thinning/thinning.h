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
// False only for a null record or a null DataIn.
bool FilterCore(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                std::int32_t sh, ProgressSemaphore* updater);

}  // namespace FilterSpace
