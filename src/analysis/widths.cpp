#include "analysis/widths.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/distance.h"

namespace FilterSpace::Analysis {
namespace {

// The pixels of `e`'s path that stand for the line itself.
std::pair<std::size_t, std::size_t> LinePixels(const SkeletonGraph& g, const Edge& e) {
    std::size_t first = 0, end = e.path.size();
    if (e.from == e.to && end > 1 && e.path.front() == e.path.back()) --end;  // a ring's start once
    const bool from_junction = g.nodes[static_cast<std::size_t>(e.from)].kind == NodeKind::Junction;
    const bool to_junction = g.nodes[static_cast<std::size_t>(e.to)].kind == NodeKind::Junction;
    std::size_t inner_first = first + (from_junction ? 1 : 0);
    std::size_t inner_end = end - (to_junction && end == e.path.size() ? 1 : 0);
    if (inner_first < inner_end) return {inner_first, inner_end};
    return {first, end};
}

// The skeleton's pixels and their eight neighbours.
Skeleton Dilated(const Skeleton& skeleton) {
    Skeleton out(skeleton.Width(), skeleton.Height());
    for (std::int32_t y = 0; y < skeleton.Height(); ++y)
        for (std::int32_t x = 0; x < skeleton.Width(); ++x)
            if (skeleton.Get(x, y))
                for (std::int32_t dy = -1; dy <= 1; ++dy)
                    for (std::int32_t dx = -1; dx <= 1; ++dx) {
                        const std::int32_t nx = x + dx, ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < out.Width() && ny < out.Height())
                            out.Set(nx, ny, true);
                    }
    return out;
}

}  // namespace

GraphWidths MeasureWidths(const SkeletonGraph& graph, const Skeleton& skeleton,
                          const Skeleton& shape) {
    // A skeleton one pixel wide keeps within a pixel of the shape's middle
    // line but not always on it: a slanted stroke's skeleton steps from one
    // side of the line to the other, and its nearer edge is then nearer by
    // up to a pixel. The largest distance among a pixel and its eight
    // neighbours is the one nearest the middle line.
    const Skeleton around = Dilated(skeleton);
    const std::vector<std::uint32_t> squares = SquaredDistancesAt(shape, around);
    const PixelRanks ranks(around);
    auto width_at = [&](Pixel p) {
        std::uint32_t largest = 0;
        for (std::int32_t dy = -1; dy <= 1; ++dy)
            for (std::int32_t dx = -1; dx <= 1; ++dx)
                if (around.Get(p.x + dx, p.y + dy))
                    largest = std::max(largest, squares[ranks.Of(p.x + dx, p.y + dy)]);
        return WidthFromSquaredDistance(largest);
    };
    GraphWidths widths;
    widths.edges.reserve(graph.edges.size());
    for (const Edge& e : graph.edges) {
        EdgeWidth w;
        const auto [first, end] = LinePixels(graph, e);
        if (first < end) {
            w.min = std::numeric_limits<double>::infinity();
            w.max = 0;
            double sum = 0;
            for (std::size_t i = first; i < end; ++i) {
                const double at = width_at(e.path[i]);
                sum += at;
                w.min = std::min(w.min, at);
                w.max = std::max(w.max, at);
            }
            // Within the extremes, where rounding of the sum could take it.
            w.mean = std::clamp(sum / static_cast<double>(end - first), w.min, w.max);
        }
        widths.edges.push_back(w);
    }
    widths.nodes.reserve(graph.nodes.size());
    for (const Node& n : graph.nodes) {
        double widest = 0;
        for (const Pixel p : n.pixels) widest = std::max(widest, width_at(p));
        widths.nodes.push_back(widest);
    }
    return widths;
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
