#pragma once
// How wide the shape is along its skeleton graph: the width at each pixel
// (distance.h: twice its distance to the background, less half a pixel,
// taking the largest distance among the pixel and its eight neighbours)
// summed up per edge and per node.

#include <cstdint>
#include <vector>

#include "analysis/distance.h"
#include "analysis/skeleton.h"
#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {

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

// The width at every pixel of a skeleton, from the distances of the
// skeleton's pixels and their neighbours to the shape's background: 4 bytes
// per skeleton pixel and two bit planes once made (making it takes 4 bytes
// per pixel of the skeleton grown by one pixel for a moment).
class WidthMap {
  public:
    WidthMap(const Skeleton& skeleton, const Skeleton& shape);
    // `p` must be a pixel of the skeleton.
    double At(Pixel p) const;

  private:
    Skeleton skeleton_;
    PixelRanks ranks_;
    std::vector<std::uint32_t> largest_;  // per skeleton pixel, in raster order
};

// The width of an edge with `path` between nodes of kinds `from` and `to`.
EdgeWidth MeasureEdge(const WidthMap& map, std::span<const Pixel> path, bool self_loop,
                      NodeKind from, NodeKind to);

// Measures every node and edge as it passes, hands them on to `next` with
// their widths, and sums up the widths as SummariseWidths does.
class WidthSink : public GraphSink {
  public:
    WidthSink(const WidthMap& map, GraphSink& next) : map_(map), next_(next) {}
    void Begin(std::int32_t width, std::int32_t height) override { next_.Begin(width, height); }
    void AddNode(const NodeView& node) override;
    void AddEdge(const EdgeView& edge) override;
    void End() override { next_.End(); }
    WidthSummary Summary() const;

  private:
    const WidthMap& map_;
    GraphSink& next_;
    std::vector<NodeKind> kinds_;
    double total_ = 0, weighted_ = 0, weighted_squares_ = 0;
};

}  // namespace FilterSpace::Analysis
