#pragma once
// What thin does with a skeleton after thinning: pruning its short spurs
// and writing it as a graph (JSON), as centrelines (SVG) and as a table of
// branches (CSV), with the widths of the shape along it and the counts
// --stats prints.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"
#include "bit_image.h"

namespace thin {

struct SkeletonRequest {
    std::int32_t prune = 0;  // 0 or 1: no pruning
    std::optional<std::filesystem::path> graph;
    std::optional<std::filesystem::path> svg;
    std::optional<std::filesystem::path> branches;  // the branch table (CSV)
    double tolerance = 0.5;
    bool svg_widths = false;  // stroke the SVG's edges with their mean widths
    bool counts = false;      // count the graph even when no file is written

    bool Analysed() const { return graph || svg || branches || counts; }
    bool Wanted() const { return prune > 1 || Analysed(); }
};

struct SkeletonOutcome {
    std::optional<std::int64_t> pruned_pixels;                  // when pruning was asked for
    std::optional<FilterSpace::Analysis::GraphCounts> counts;   // when the graph was built
    std::optional<FilterSpace::Analysis::WidthSummary> widths;  // likewise
};

// Prunes `skeleton` in place and writes the files asked for, the widths
// measured against `shape`, the image it was thinned from; each file
// appears complete or not at all. Throws OutputError naming the file.
SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const BitImage& shape,
                                const SkeletonRequest& request);

}  // namespace thin
