// Any bytes as a small one-bit image passed to the analysis as a skeleton:
// the first byte gives the width (1 to 32), the bits of the rest the pixels
// row by row. Checked against the pixels alone: every pixel on exactly one
// path or node; the nodes' kinds agree with their edge ends; every
// component of the image one component of the graph, with one independent
// cycle per hole; the lengths add up to every link once. Pruning: a subset
// with the same components and holes, idempotent, and mirrored by the
// mirror image. The centrelines' simplification: every point within the
// tolerance of the polyline kept.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

#include "analysis/centrelines_svg.h"
#include "analysis/link_length.h"
#include "analysis/prune.h"
#include "analysis/skeleton_graph.h"

namespace {

using namespace FilterSpace::Analysis;

// Calls abort rather than assert, so the checks stay active in builds with NDEBUG and the fuzzer
// records the failing input as a crash.
void Require(bool condition) {
    if (!condition) std::abort();
}

// Per 8-connected component (by its first pixel in raster order): the holes
// it has standing alone, by flood fill of the background 4-connected within
// a frame of background.
std::vector<int> HolesPerComponent(const Skeleton& s, std::vector<int>& component_of) {
    // Two passes: the first labels the set pixels of `s` in `component_of` (-1 stays on
    // background), the second counts background regions around one label at a time. CheckGraph
    // reuses the labels to assign nodes and edges to components.
    const int w = s.Width(), h = s.Height();
    component_of.assign(static_cast<std::size_t>(w) * h, -1);
    int count = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!s.Get(x, y) || component_of[static_cast<std::size_t>(y) * w + x] != -1) continue;
            std::vector<std::pair<int, int>> stack{{x, y}};
            // Labelled when pushed, not when popped, so no pixel enters the stack twice.
            component_of[static_cast<std::size_t>(y) * w + x] = count;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = px + dx, ny = py + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || !s.Get(nx, ny)) continue;
                        int& c = component_of[static_cast<std::size_t>(ny) * w + nx];
                        if (c == -1) {
                            c = count;
                            stack.push_back({nx, ny});
                        }
                    }
            }
            ++count;
        }
    std::vector<int> holes(static_cast<std::size_t>(count), 0);
    // The frame, one pixel wide on each side, joins all outside background into one region even
    // where a component touches the image border. A ring filling a 3 x 3 image gives a 5 x 5 grid
    // with two regions, the outside and the centre, hence one hole.
    const int fw = w + 2, fh = h + 2;
    for (int c = 0; c < count; ++c) {
        std::vector<char> seen(static_cast<std::size_t>(fw) * fh, 0);
        // Takes frame coordinates, shifted by one from the image's. Pixels of other components
        // count as background here.
        auto object = [&](int fx, int fy) {
            const int x = fx - 1, y = fy - 1;
            return x >= 0 && y >= 0 && x < w && y < h &&
                   component_of[static_cast<std::size_t>(y) * w + x] == c;
        };
        int regions = 0;
        for (int fy = 0; fy < fh; ++fy)
            for (int fx = 0; fx < fw; ++fx) {
                if (object(fx, fy) || seen[static_cast<std::size_t>(fy) * fw + fx]) continue;
                ++regions;
                std::vector<std::pair<int, int>> stack{{fx, fy}};
                seen[static_cast<std::size_t>(fy) * fw + fx] = 1;
                while (!stack.empty()) {
                    const auto [px, py] = stack.back();
                    stack.pop_back();
                    // Four neighbours only, the counterpart of 8-connected objects: four pixels
                    // touching diagonally around a centre enclose it, and a diagonal step would
                    // leak out between them.
                    const int dx[4] = {1, -1, 0, 0}, dy[4] = {0, 0, 1, -1};
                    for (int k = 0; k < 4; ++k) {
                        const int nx = px + dx[k], ny = py + dy[k];
                        if (nx < 0 || ny < 0 || nx >= fw || ny >= fh || object(nx, ny)) continue;
                        char& v = seen[static_cast<std::size_t>(ny) * fw + nx];
                        if (!v) {
                            v = 1;
                            stack.push_back({nx, ny});
                        }
                    }
                }
            }
        // The frame is never object, so there is at least the outside region, which is no hole.
        holes[static_cast<std::size_t>(c)] = regions - 1;
    }
    return holes;
}

void CheckGraph(const Skeleton& s) {
    const SkeletonGraph g = BuildSkeletonGraph(s);
    const int w = s.Width();
    // -1 is a pixel not yet claimed, 0 or more the index of the node holding it, -2 the inside of
    // an edge's path. Nodes must be entered first, since the edge checks look their ends up here.
    std::vector<int> owner(static_cast<std::size_t>(w) * s.Height(), -1);
    std::int64_t covered = 0;
    for (std::size_t i = 0; i < g.nodes.size(); ++i)
        for (const Pixel p : g.nodes[i].pixels) {
            Require(s.Get(p.x, p.y));
            int& o = owner[static_cast<std::size_t>(p.y) * w + p.x];
            Require(o == -1);
            o = static_cast<int>(i);
            ++covered;
        }
    std::vector<int> ends(g.nodes.size(), 0);
    for (const Edge& e : g.edges) {
        Require(e.from <= e.to && e.to < static_cast<int>(g.nodes.size()) && e.path.size() >= 2);
        // An edge from a node to itself adds two ends to that node, which is what the Loop case
        // below expects.
        ++ends[static_cast<std::size_t>(e.from)];
        ++ends[static_cast<std::size_t>(e.to)];
        Require(owner[static_cast<std::size_t>(e.path.front().y) * w + e.path.front().x] == e.from);
        Require(owner[static_cast<std::size_t>(e.path.back().y) * w + e.path.back().x] == e.to);
        for (std::size_t k = 1; k < e.path.size(); ++k)
            Require(std::abs(e.path[k].x - e.path[k - 1].x) <= 1 &&
                    std::abs(e.path[k].y - e.path[k - 1].y) <= 1 && !(e.path[k] == e.path[k - 1]));
        // The first and last pixels of a path belong to nodes and are already counted, so only
        // those between are claimed. A path of two pixels has none.
        for (std::size_t k = 1; k + 1 < e.path.size(); ++k) {
            int& o = owner[static_cast<std::size_t>(e.path[k].y) * w + e.path[k].x];
            Require(s.Get(e.path[k].x, e.path[k].y) && o == -1);
            o = -2;
            ++covered;
        }
    }
    // Each pixel counted was set and unclaimed, so equal totals mean that no set pixel was left
    // out.
    Require(covered == s.CountPixels());
    for (std::size_t i = 0; i < g.nodes.size(); ++i) {
        switch (g.nodes[i].kind) {
            case NodeKind::End:
                Require(ends[i] == 1);
                break;
            case NodeKind::Isolated:
                Require(ends[i] == 0);
                break;
            case NodeKind::Loop:
                Require(ends[i] == 2);
                break;
            case NodeKind::Junction:
                Require(ends[i] >= 2);
                break;
        }
    }
    std::vector<int> component_of;
    const std::vector<int> holes = HolesPerComponent(s, component_of);
    std::vector<int> nodes_in(holes.size(), 0), edges_in(holes.size(), 0);
    for (const Node& n : g.nodes)
        ++nodes_in[static_cast<std::size_t>(
            component_of[static_cast<std::size_t>(n.pixels.front().y) * w + n.pixels.front().x])];
    for (const Edge& e : g.edges)
        ++edges_in[static_cast<std::size_t>(
            component_of[static_cast<std::size_t>(e.path.front().y) * w + e.path.front().x])];
    for (std::size_t c = 0; c < holes.size(); ++c) {
        Require(nodes_in[c] > 0);
        // Edges - nodes + 1 is the number of independent cycles of a connected graph: a plain line
        // gives 1 - 2 + 1 = 0, a ring with one node 1 - 1 + 1 = 1. Two nodes left unjoined in one
        // component would give -1 and fail.
        Require(edges_in[c] - nodes_in[c] + 1 == holes[c]);
    }
    // The margin absorbs rounding, as the two sums may add the lengths in different orders.
    Require(std::abs(CountGraph(g).total_length - analysis_test::LinkLength(s)) < 1e-6);

    // The simplification keeps every point of every edge near its line.
    for (const Edge& e : g.edges) {
        std::vector<Point> points;
        for (const Pixel p : e.path) points.push_back({p.x + 0.5, p.y + 0.5});
        for (const double tolerance : {0.0, 0.5, 1.5}) {
            const std::vector<Point> kept = SimplifyPolyline(points, tolerance);
            Require(kept.front() == points.front() && kept.back() == points.back());
            std::size_t at = 0;  // kept is a subsequence of points
            for (std::size_t k = 0; k + 1 < kept.size(); ++k) {
                while (!(points[at] == kept[k])) ++at;
                // The search starts after `at`, so on a closed path, whose first and last points
                // are equal, it finds the later one.
                std::size_t next = at + 1;
                while (!(points[next] == kept[k + 1])) ++next;
                const Point a = kept[k], b = kept[k + 1];
                for (std::size_t i = at; i <= next; ++i) {
                    const double dx = b.x - a.x, dy = b.y - a.y, l2 = dx * dx + dy * dy;
                    // Position of the point's projection along the segment, 0 at `a` and 1 at `b`.
                    // From (0.5, 0.5) to (4.5, 0.5), the point (2.5, 1.5) gives 2 * 4 / 16 = 0.5
                    // and lies 1 away: within 1.5, not within 0.5. Equal ends would divide by
                    // zero, so the distance to `a` is taken.
                    double t =
                        l2 == 0 ? 0 : ((points[i].x - a.x) * dx + (points[i].y - a.y) * dy) / l2;
                    // Clamped so that the distance is to the segment, not to the endless line
                    // through it.
                    t = t < 0 ? 0 : (t > 1 ? 1 : t);
                    Require(std::hypot(points[i].x - a.x - t * dx, points[i].y - a.y - t * dy) <=
                            tolerance + 1e-9);
                }
                at = next;
            }
        }
    }
}

// Column x goes to width - 1 - x, so 0 becomes 4 in a width of 5. Only set pixels are copied,
// which relies on a new Skeleton starting clear.
Skeleton Mirrored(const Skeleton& s) {
    Skeleton out(s.Width(), s.Height());
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x)
            if (s.Get(x, y)) out.Set(s.Width() - 1 - x, y, true);
    return out;
}

// Prunes copies only; `s` stays the reference for each comparison.
void CheckPrune(const Skeleton& s, std::int32_t limit) {
    Skeleton pruned = s;
    Prune(pruned, limit);
    for (std::int32_t y = 0; y < s.Height(); ++y)
        for (std::int32_t x = 0; x < s.Width(); ++x) Require(!pruned.Get(x, y) || s.Get(x, y));
    std::vector<int> before_of, after_of;
    const std::vector<int> before = HolesPerComponent(s, before_of),
                           after = HolesPerComponent(pruned, after_of);
    Require(before.size() == after.size());
    // Only the totals are compared: components are numbered by their first pixel in raster order,
    // and pruning may remove that pixel and so change the numbering.
    int holes_before = 0, holes_after = 0;
    for (const int h : before) holes_before += h;
    for (const int h : after) holes_after += h;
    Require(holes_before == holes_after);
    Skeleton again = pruned;
    Require(Prune(again, limit).removed_pixels == 0);
    Skeleton mirrored = Mirrored(s);
    Prune(mirrored, limit);
    // Fails when the result depends on the direction in which pixels or branches are visited.
    Require(mirrored == Mirrored(pruned));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int width = 1 + data[0] % 32;
    const std::size_t bits = (size - 1) * 8;
    // Only whole rows are used, 32 at most. Five bytes with a first byte of 9 give width 10 and 32
    // bits, so 3 rows, and two bits stay unused. The minimum is taken before the cast, so a huge
    // input cannot overflow the int.
    const int height = static_cast<int>(std::min<std::size_t>(bits / width, 32));
    // Happens when the bits do not fill one row, such as one pixel byte for a width of 10.
    if (height == 0) return 0;
    Skeleton s(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Rows follow each other without padding, lowest bit first, unlike PBM. With width 10,
            // pixel (0, 1) is bit 10, which is bit 2 of data[2].
            const std::size_t bit = static_cast<std::size_t>(y) * width + x;
            s.Set(x, y, ((data[1 + bit / 8] >> (bit % 8)) & 1) != 0);
        }
    CheckGraph(s);
    // The limit runs from 2 to 13. Its byte may also hold pixels, so changing it can alter the
    // image too.
    CheckPrune(s, 2 + data[size - 1] % 12);
    return 0;
}
