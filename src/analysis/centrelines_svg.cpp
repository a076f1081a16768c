/*
 * Draws a skeleton graph as SVG text while the graph is walked. Begin opens the document and a
 * group with the shared stroke style, nodes and edges append shapes to a buffer that goes to the
 * stream whenever it grows large, and End closes the group and writes the rest. Edge paths are
 * thinned by SimplifySpan one run at a time, with the same run boundaries as SimplifyPolyline, so
 * a long edge is never held whole as points.
 */
#include "analysis/centrelines_svg.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {
namespace {

using Detail::AppendNumber;

// Neighbouring runs share a point, so a full run spans 513 of them: 0 to 512, then 512 to 1024.
constexpr std::size_t kRun = 512;  // points simplified at a time
constexpr std::size_t kFlushAt = 1 << 16;

// Squared distance from p to the segment a-b (to a itself when a equals b);
// squared, so that the simplification needs no square roots.
double SquaredDistanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    // t is where p projects onto the line, 0 at a and 1 at b, and the clamp keeps it on the
    // segment. For p (3, 4), a (0, 0) and b (2, 0), t is 1.5, clamped to 1, and the result is 1 +
    // 16 = 17.
    double t = length2 == 0 ? 0 : ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    const double ex = p.x - (a.x + t * dx), ey = p.y - (a.y + t * dy);
    return ex * ex + ey * ey;
}

Point Centre(Pixel p) {
    return {p.x + 0.5, p.y + 0.5};
}

// Marks in `keep` the points of points[first..last] that one span of
// Ramer-Douglas-Peucker keeps, the ends included.
void SimplifySpan(const std::vector<Point>& points, std::size_t first, std::size_t last,
                  double tolerance, std::vector<bool>& keep) {
    keep[first] = keep[last] = true;
    // Spans still to split, on an explicit stack.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{first, last}};
    while (!spans.empty()) {
        const auto [a, b] = spans.back();
        spans.pop_back();
        // Below any squared distance, so that even a point lying on the segment is picked; `at`
        // then stays at a only when nothing lies between the ends.
        double farthest = -1;
        std::size_t at = a;
        for (std::size_t i = a + 1; i < b; ++i) {
            const double d = SquaredDistanceToSegment(points[i], points[a], points[b]);
            if (d > farthest) {
                farthest = d;
                at = i;
            }
        }
        // Distances are squared, so the tolerance is too. A point exactly at the tolerance is
        // dropped, and with a tolerance of 0 points on a straight line still go.
        if (at == a || farthest <= tolerance * tolerance) continue;
        keep[at] = true;
        // Both halves are shorter than the span, so the splitting ends; their order is of no
        // matter, since they only set marks.
        spans.push_back({a, at});
        spans.push_back({at, b});
    }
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
    for (std::size_t first = 0; first + 1 < points.size(); first += kRun)
        SimplifySpan(points, first, std::min(first + kRun, points.size() - 1), tolerance, keep);
    std::vector<Point> kept;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (keep[i]) kept.push_back(points[i]);
    return kept;
}

// Callers check between pieces of output, so the buffer may overshoot the limit by the piece just
// added.
void SvgWriter::FlushIfFull() {
    if (buffer_.size() < kFlushAt) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

void SvgWriter::Begin(std::int32_t width, std::int32_t height) {
    buffer_ +=
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
        "width=\"";
    AppendNumber(buffer_, width);
    buffer_ += "\" height=\"";
    AppendNumber(buffer_, height);
    buffer_ += "\" viewBox=\"0 0 ";
    AppendNumber(buffer_, width);
    buffer_ += ' ';
    AppendNumber(buffer_, height);
    buffer_ +=
        "\">\n<g fill=\"none\" stroke=\"black\" stroke-width=\"1\" stroke-linecap=\"round\" "
        "stroke-linejoin=\"round\">\n";
}

void SvgWriter::AddNode(const NodeView& n) {
    if (n.pixels.size() == 1) {
        if (n.kind != NodeKind::Isolated) return;  // drawn by its edges
        buffer_ += "<circle cx=\"";
        AppendNumber(buffer_, n.pixels[0].x + 0.5);
        buffer_ += "\" cy=\"";
        AppendNumber(buffer_, n.pixels[0].y + 0.5);
        buffer_ += "\" r=\"";
        // A radius is half a width: a width of 3 gives 1.5, and the fallback of 0.5 matches the
        // group's stroke width of 1.
        AppendNumber(buffer_, options_.widths && n.width != nullptr ? *n.width / 2 : 0.5);
        buffer_ += "\" fill=\"black\" stroke=\"none\"/>\n";
        FlushIfFull();
        return;
    }
    // The links that join the node's pixels, each from its tree parent.
    buffer_ += "<path ";
    if (options_.widths && n.width != nullptr) {
        buffer_ += "stroke-width=\"";
        AppendNumber(buffer_, *n.width);
        buffer_ += "\" ";
    }
    buffer_ += "d=\"";
    // Pixel 0 is the start of the tree and has no link of its own. Each link moves to the parent's
    // centre and draws a relative step, so a parent at (4, 7) and a child at (5, 8) give
    // "M4.5,7.5l1,1".
    for (std::size_t i = 1; i < n.pixels.size() && i < n.tree_parent.size(); ++i) {
        const Pixel from = n.pixels[n.tree_parent[i]], to = n.pixels[i];
        if (i != 1) buffer_ += ' ';
        buffer_ += 'M';
        AppendPoint(buffer_, Centre(from));
        buffer_ += 'l';
        AppendNumber(buffer_, to.x - from.x);
        buffer_ += ',';
        AppendNumber(buffer_, to.y - from.y);
        FlushIfFull();
    }
    buffer_ += "\"/>\n";
}

void SvgWriter::AddEdge(const EdgeView& e) {
    buffer_ += "<polyline ";
    if (options_.widths && e.width != nullptr) {
        buffer_ += "stroke-width=\"";
        AppendNumber(buffer_, e.width->mean);
        buffer_ += "\" ";
    }
    buffer_ += "points=\"";
    const std::size_t n = e.path.size();
    std::vector<bool> keep;
    bool first_point = true;
    for (std::size_t first = 0; first + 1 < n; first += kRun) {
        const std::size_t last = std::min(first + kRun, n - 1);
        run_.clear();
        for (std::size_t i = first; i <= last; ++i) run_.push_back(Centre(e.path[i]));
        keep.assign(run_.size(), false);
        // run_ holds only this run, so the span is indexed from 0 and not from the position in the
        // path.
        SimplifySpan(run_, 0, run_.size() - 1, options_.tolerance, keep);
        // Each run's first point is the last of the run before.
        for (std::size_t i = first == 0 ? 0 : 1; i < run_.size(); ++i) {
            if (!keep[i]) continue;
            if (!first_point) buffer_ += ' ';
            first_point = false;
            AppendPoint(buffer_, run_[i]);
        }
        FlushIfFull();
    }
    buffer_ += "\"/>\n";
    FlushIfFull();
}

// Must come last: it closes what Begin opened and writes the remaining buffer, without which the
// SVG is not well formed.
void SvgWriter::End() {
    buffer_ += "</g>\n</svg>\n";
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

std::string CentrelinesSvg(const Skeleton& skeleton, const SvgOptions& options) {
    std::ostringstream out;
    SvgWriter writer(out, options);
    StopPoll never;
    WalkSkeletonGraph(skeleton, writer, never);
    // Taken after the walk, because the writer holds back text in its own buffer until End.
    return out.str();
}

}  // namespace FilterSpace::Analysis
