#pragma once
// The length a skeleton's graph must add up to, from the pixels alone; shared
// by the analysis tests and the analysis fuzz target, so it needs no test
// framework.

#include <cmath>
#include <cstdint>

#include "analysis/skeleton.h"

namespace analysis_test {

// The summed length of every link between skeleton pixels: 1 for each pair
// of 4-neighbours, sqrt 2 for each pair of diagonal neighbours that do not
// share a 4-neighbour on the skeleton.
inline double LinkLength(const FilterSpace::Analysis::Skeleton& s) {
    std::int64_t straight = 0, diagonal = 0;
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x) {
            if (!s.Get(x, y)) continue;
            straight += s.Get(x + 1, y) + s.Get(x, y + 1);
            diagonal += s.Get(x + 1, y + 1) && !s.Get(x + 1, y) && !s.Get(x, y + 1);
            diagonal += s.Get(x - 1, y + 1) && !s.Get(x - 1, y) && !s.Get(x, y + 1);
        }
    return static_cast<double>(straight) + static_cast<double>(diagonal) * std::sqrt(2.0);
}

}  // namespace analysis_test
