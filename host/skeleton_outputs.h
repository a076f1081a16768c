#pragma once
// What thin does with a skeleton after thinning: pruning its short spurs
// and writing it as a graph (JSON) and as centrelines (SVG), with the
// counts --stats prints.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "analysis/skeleton_graph.h"
#include "bit_image.h"

namespace thin {

struct SkeletonRequest {
    std::int32_t prune = 0;  // 0 or 1: no pruning
    std::optional<std::filesystem::path> graph;
    std::optional<std::filesystem::path> svg;
    double tolerance = 0.5;
    bool counts = false;  // count the graph even when no file is written

    bool Wanted() const { return prune > 1 || graph || svg || counts; }
};

struct SkeletonOutcome {
    std::optional<std::int64_t> pruned_pixels;                 // when pruning was asked for
    std::optional<FilterSpace::Analysis::GraphCounts> counts;  // when the graph was built
};

// Prunes `skeleton` in place and writes the files asked for; each file
// appears complete or not at all. Throws OutputError naming the file.
SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const SkeletonRequest& request);

}  // namespace thin
