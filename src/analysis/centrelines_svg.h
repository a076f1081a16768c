#pragma once
// The skeleton graph drawn as centrelines: one <polyline> per edge through
// the centres of its pixels, simplified by Ramer-Douglas-Peucker, the links
// inside each node of several pixels as one <path>, and a dot per isolated
// pixel, in a viewBox of the image's size with stroke width 1, so that the
// drawing lies on the image when overlaid. Pixel (x, y) has its centre at
// (x + 0.5, y + 0.5). Every line runs between centres of skeleton pixels
// (edges start and end on their nodes' pixels), so every skeleton pixel's
// centre lies within the tolerance of a line and every point of a line
// within 0.5 px plus the tolerance of a skeleton pixel's centre (for
// tolerances of a quarter pixel and more; a diagonal step's middle is
// 0.71 px from the two centres it joins).

#include <ostream>
#include <string>
#include <vector>

#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// Ramer-Douglas-Peucker: few of `points` (first and last always kept) such
// that every point left out lies within `tolerance` of the polyline through
// the ones kept. Runs of 512 points are simplified one after another (their
// ends kept), so the work per point is bounded whatever the shape: a spiral
// split one ring at a time costs no more than a line. A closed path (first
// point equal to the last) is measured from that point until it is split.
std::vector<Point> SimplifyPolyline(const std::vector<Point>& points, double tolerance);

struct SvgOptions {
    double tolerance = 0.5;  // pixels
    // With the widths on the views (WidthSink): each edge stroked with its
    // mean width, each node's own links with the node's width and each
    // isolated pixel a dot of its width, so that the drawing covers about
    // what the shape does.
    bool widths = false;
};

// Writes the drawing to `out` as the graph passes, holding a few kilobytes
// and the points of one run of an edge at most.
class SvgWriter : public GraphSink {
  public:
    SvgWriter(std::ostream& out, const SvgOptions& options) : out_(out), options_(options) {}
    void Begin(std::int32_t width, std::int32_t height) override;
    void AddNode(const NodeView& node) override;
    void AddEdge(const EdgeView& edge) override;
    void End() override;

  private:
    void FlushIfFull();

    std::ostream& out_;
    SvgOptions options_;
    std::string buffer_;
    std::vector<Point> run_;
};

// The drawing of `skeleton`'s graph as one string.
std::string CentrelinesSvg(const Skeleton& skeleton, const SvgOptions& options = {});

}  // namespace FilterSpace::Analysis
