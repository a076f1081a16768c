#include "analysis/widths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/distance.h"
#include "analysis/neighbourhood.h"

namespace FilterSpace::Analysis {
namespace {

// The pixels of a path that stand for the line itself, as [first, end).
std::pair<std::size_t, std::size_t> LinePixels(std::span<const Pixel> path, bool self_loop,
                                               NodeKind from, NodeKind to) {
    std::size_t first = 0, end = path.size();
    if (self_loop && end > 1 && path.front() == path.back()) --end;  // a ring's start once
    const bool from_junction = from == NodeKind::Junction;
    const bool to_junction = to == NodeKind::Junction;
    std::size_t inner_first = first + (from_junction ? 1 : 0);
    std::size_t inner_end = end - (to_junction && end == path.size() ? 1 : 0);
    if (inner_first < inner_end) return {inner_first, inner_end};
    return {first, end};
}

}  // namespace

// A skeleton one pixel wide keeps within a pixel of the shape's middle line
// but not always on it: a slanted stroke's skeleton steps from one side of
// the line to the other, and its nearer edge is then nearer by up to a
// pixel. The largest distance among a pixel and its eight neighbours is the
// one nearest the middle line.
WidthMap::WidthMap(const Skeleton& skeleton, const Skeleton& shape)
    : skeleton_(skeleton), ranks_(skeleton_) {
    const Skeleton around = skeleton_.Dilated();
    const std::vector<std::uint32_t> squares = SquaredDistancesAt(shape, around);
    const PixelRanks around_ranks(around);
    Detail::ForEachPixel(skeleton_, [&](std::int32_t x, std::int32_t y) {
        std::uint32_t largest = 0;
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx)
                if (around.Get(x + dx, y + dy))
                    largest = std::max(largest, squares[around_ranks.Of(x + dx, y + dy)]);
        largest_.push_back(largest);
    });
}

double WidthMap::At(Pixel p) const {
    return WidthFromSquaredDistance(largest_[ranks_.Of(p.x, p.y)]);
}

EdgeWidth MeasureEdge(const WidthMap& map, std::span<const Pixel> path, bool self_loop,
                      NodeKind from, NodeKind to) {
    EdgeWidth w;
    const auto [first, end] = LinePixels(path, self_loop, from, to);
    if (first < end) {
        w.min = std::numeric_limits<double>::infinity();
        w.max = 0;
        double sum = 0;
        for (std::size_t i = first; i < end; ++i) {
            const double at = map.At(path[i]);
            sum += at;
            w.min = std::min(w.min, at);
            w.max = std::max(w.max, at);
        }
        // Within the extremes, where rounding of the sum could take it.
        w.mean = std::clamp(sum / static_cast<double>(end - first), w.min, w.max);
    }
    return w;
}

GraphWidths MeasureWidths(const SkeletonGraph& graph, const Skeleton& skeleton,
                          const Skeleton& shape) {
    const WidthMap map(skeleton, shape);
    GraphWidths widths;
    widths.edges.reserve(graph.edges.size());
    for (const Edge& e : graph.edges)
        widths.edges.push_back(MeasureEdge(map, e.path, e.from == e.to,
                                           graph.nodes[static_cast<std::size_t>(e.from)].kind,
                                           graph.nodes[static_cast<std::size_t>(e.to)].kind));
    widths.nodes.reserve(graph.nodes.size());
    for (const Node& n : graph.nodes) {
        double widest = 0;
        for (const Pixel p : n.pixels) widest = std::max(widest, map.At(p));
        widths.nodes.push_back(widest);
    }
    return widths;
}

void WidthSink::AddNode(const NodeView& node) {
    kinds_.push_back(node.kind);
    double widest = 0;
    for (const Pixel p : node.pixels) widest = std::max(widest, map_.At(p));
    NodeView measured = node;
    measured.width = &widest;
    next_.AddNode(measured);
}

void WidthSink::AddEdge(const EdgeView& edge) {
    const EdgeWidth w = MeasureEdge(map_, edge.path, edge.from == edge.to,
                                    kinds_[static_cast<std::size_t>(edge.from)],
                                    kinds_[static_cast<std::size_t>(edge.to)]);
    total_ += edge.length;
    weighted_ += edge.length * w.mean;
    weighted_squares_ += edge.length * w.mean * w.mean;
    EdgeView measured = edge;
    measured.width = &w;
    next_.AddEdge(measured);
}

WidthSummary WidthSink::Summary() const {
    if (!(total_ > 0)) return {};
    WidthSummary s;
    s.mean = weighted_ / total_;
    // The spread about the mean from the sums of one pass.
    s.spread = std::sqrt(std::max(0.0, weighted_squares_ / total_ - s.mean * s.mean));
    return s;
}

WidthSummary SummariseWidths(const SkeletonGraph& graph, const GraphWidths& widths) {
    double total = 0, weighted = 0;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        total += graph.edges[i].length;
        weighted += graph.edges[i].length * widths.edges[i].mean;
    }
    if (!(total > 0)) return {};
    WidthSummary s;
    s.mean = weighted / total;
    double squares = 0;
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const double d = widths.edges[i].mean - s.mean;
        squares += graph.edges[i].length * d * d;
    }
    s.spread = std::sqrt(squares / total);
    return s;
}

}  // namespace FilterSpace::Analysis
