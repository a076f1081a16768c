#include "analysis/centrelines_svg.h"

#include <utility>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {
namespace {

using Detail::AppendNumber;

// Squared distance from p to the segment a-b (to a itself when a equals b);
// squared, so that the simplification needs no square roots.
double SquaredDistanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    double t = length2 == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

Point Centre(Pixel p) {
    return {p.x + 0.5, p.y + 0.5};
}

std::vector<Point> EdgePoints(const SkeletonGraph& g, const Edge& e) {
    std::vector<Point> points;
    points.reserve(e.path.size() + 2);
    const Node& from = g.nodes[static_cast<std::size_t>(e.from)];
    const Node& to = g.nodes[static_cast<std::size_t>(e.to)];
    if (from.pixels.size() > 1) points.push_back({from.x + 0.5, from.y + 0.5});
    for (const Pixel p : e.path) points.push_back(Centre(p));
    if (to.pixels.size() > 1) points.push_back({to.x + 0.5, to.y + 0.5});
    return points;
}

void AppendPoint(std::string& out, Point p) {
    AppendNumber(out, p.x);
    out += ',';
    AppendNumber(out, p.y);
}

}  // namespace

std::vector<Point> SimplifyPolyline(const std::vector<Point>& points, double tolerance) {
    if (points.size() <= 2) return points;
    std::vector<bool> keep(points.size(), false);
    keep.front() = keep.back() = true;
    // Spans still to split, on an explicit stack: paths can be long.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, points.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        double farthest = -1;
        std::size_t at = first;
        for (std::size_t i = first + 1; i < last; ++i) {
            const double d = SquaredDistanceToSegment(points[i], points[first], points[last]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        if (at == first || farthest <= tolerance * tolerance) continue;
        keep[at] = true;
        spans.push_back({first, at});
        spans.push_back({at, last});
    }
    std::vector<Point> kept;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (keep[i]) kept.push_back(points[i]);
    return kept;
}

std::string CentrelinesSvg(const SkeletonGraph& graph, const SvgOptions& options) {
    std::string out;
    out +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"";
    AppendNumber(out, graph.width);
    out += "\" height=\"";
    AppendNumber(out, graph.height);
    out += "\" viewBox=\"0 0 ";
    AppendNumber(out, graph.width);
    out += ' ';
    AppendNumber(out, graph.height);
    out +=
        "\">\n<g fill=\"none\" stroke=\"black\" stroke-width=\"1\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\">\n";
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const Edge& e = graph.edges[i];
        const std::vector<Point> points = SimplifyPolyline(EdgePoints(graph, e), options.tolerance);
        out += "<polyline ";
        if (options.widths != nullptr) {
            out += "stroke-width=\"";
            AppendNumber(out, options.widths->edges[i].mean);
            out += "\" ";
        }
        out += "points=\"";
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i != 0) out += ' ';
            AppendPoint(out, points[i]);
        }
        out += "\"/>\n";
    }
    out += "</g>\n<g fill=\"black\">\n";
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const Node& n = graph.nodes[i];
        if (n.kind != NodeKind::Isolated) continue;
        for (const Pixel p : n.pixels) {
            out += "<circle cx=\"";
            AppendNumber(out, p.x + 0.5);
            out += "\" cy=\"";
            AppendNumber(out, p.y + 0.5);
            out += "\" r=\"";
            AppendNumber(out, options.widths != nullptr ? options.widths->nodes[i] / 2 : 0.5);
            out += "\"/>\n";
        }
    }
    out += "</g>\n</svg>\n";
    return out;
}

}  // namespace FilterSpace::Analysis
