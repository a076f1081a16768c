#pragma once
// How wide the shape is along its skeleton graph: the width at each pixel
// (distance.h: twice its distance to the background, less half a pixel,
// taking the largest distance among the pixel and its eight neighbours)
// summed up per edge and per node.

#include <cstdint>
#include <vector>

#include "analysis/skeleton.h"
#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {

struct EdgeWidth {
    double mean = 0;  // of the widths at the edge's pixels
    double min = 0;
    double max = 0;
};

// Per edge, the widths at its path's pixels, leaving out the pixels of
// junctions at either end (a junction is wider than the lines that meet
// there) unless the path has no others; a self-loop's first pixel counts
// once. Per node, the largest width at its pixels: the width where the
// lines meet.
struct GraphWidths {
    std::vector<EdgeWidth> edges;  // in the graph's order of edges
    std::vector<double> nodes;     // in the graph's order of nodes
};

// `graph` is the graph of `skeleton`; `shape` is the image the skeleton was
// thinned from, of the same size (std::invalid_argument otherwise).
GraphWidths MeasureWidths(const SkeletonGraph& graph, const Skeleton& skeleton,
                          const Skeleton& shape);

// Over all edges, each weighted by its length: the mean of the edges' mean
// widths and their standard deviation about it. Both 0 without edges.
struct WidthSummary {
    double mean = 0;
    double spread = 0;
};
WidthSummary SummariseWidths(const SkeletonGraph& graph, const GraphWidths& widths);

}  // namespace FilterSpace::Analysis
