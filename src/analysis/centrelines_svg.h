#pragma once
// The skeleton graph drawn as centrelines: one <polyline> per edge through
// the centres of its pixels, simplified by Ramer-Douglas-Peucker, one dot
// per isolated pixel, in a viewBox of the image's size with stroke width 1,
// so that the drawing lies on the image when overlaid. Pixel (x, y) has its
// centre at (x + 0.5, y + 0.5). An edge that leaves a node of several pixels
// starts at the node's mean position, so lines meet where they branch.

#include <string>
#include <vector>

#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"

namespace FilterSpace::Analysis {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Ramer-Douglas-Peucker: the fewest of `points` (first and last always kept)
// such that every point left out lies within `tolerance` of the polyline
// through the ones kept. A closed path (first point equal to the last) is
// measured from that point until it is split.
std::vector<Point> SimplifyPolyline(const std::vector<Point>& points, double tolerance);

struct SvgOptions {
    double tolerance = 0.5;  // pixels
    // When given (measured on the graph): each edge stroked with its mean
    // width and each isolated pixel a dot of its width, so that the drawing
    // covers about what the shape does.
    const GraphWidths* widths = nullptr;
};

std::string CentrelinesSvg(const SkeletonGraph& graph, const SvgOptions& options = {});

}  // namespace FilterSpace::Analysis
