#include "analysis/skeleton_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "analysis/neighbourhood.h"

namespace FilterSpace::Analysis {
namespace {

using Detail::kDx;
using Detail::kDy;

constexpr std::int32_t kNoNode = -1;

// Node pixels in raster order with the node each belongs to; lookups by
// binary search keep the memory proportional to the nodes, not the image.
class NodePixels {
  public:
    explicit NodePixels(std::int32_t width) : width_(width) {}

    void Add(Pixel p) { keys_.push_back(Key(p)); }
    void Seal() { node_.assign(keys_.size(), kNoNode); }

    std::size_t Size() const { return keys_.size(); }
    Pixel At(std::size_t i) const {
        return {static_cast<std::int32_t>(keys_[i] % width_),
                static_cast<std::int32_t>(keys_[i] / width_)};
    }
    std::size_t IndexOf(Pixel p) const {
        return static_cast<std::size_t>(std::lower_bound(keys_.begin(), keys_.end(), Key(p)) -
                                        keys_.begin());
    }
    std::int32_t& NodeOf(std::size_t i) { return node_[i]; }
    std::int32_t NodeAt(Pixel p) const { return node_[IndexOf(p)]; }
    std::int64_t Key(Pixel p) const { return static_cast<std::int64_t>(p.y) * width_ + p.x; }

  private:
    std::int32_t width_;
    std::vector<std::int64_t> keys_;
    std::vector<std::int32_t> node_;
};

struct Builder {
    const Skeleton& skeleton;
    Skeleton node_bits;      // end, isolated and junction pixels
    Skeleton junction_bits;  // junction pixels
    Skeleton visited;        // line pixels already on an edge
    NodePixels node_pixels;
    SkeletonGraph graph;
    // Per node pixel, while clusters grow: the pixel it was reached from,
    // whether its links have been looked at, the closing links that stay
    // out of its node (bit d for direction d), and for the top-left pixel
    // of a 2 x 2 square, the square's class of joined squares.
    std::vector<std::size_t> tree_parent_;
    std::vector<bool> done_;
    std::vector<std::uint8_t> inner_loops_;
    std::vector<std::size_t> square_parent_;
    std::vector<bool> square_on_background_;

    explicit Builder(const Skeleton& s)
        : skeleton(s),
          node_bits(s.Width(), s.Height()),
          junction_bits(s.Width(), s.Height()),
          visited(s.Width(), s.Height()),
          node_pixels(std::max(1, s.Width())) {
        graph.width = s.Width();
        graph.height = s.Height();
    }

    void FindNodePixels() {
        Detail::ForEachPixel(skeleton, [&](std::int32_t x, std::int32_t y) {
            const Detail::Neighbourhood n = Detail::NeighbourhoodAt(skeleton, x, y);
            if (Detail::IsJunctionPixel(n)) junction_bits.Set(x, y, true);
            if (Detail::IsJunctionPixel(n) || Detail::LinkCount(n) != 2) {
                node_bits.Set(x, y, true);
                node_pixels.Add({x, y});
            }
        });
        node_pixels.Seal();
        const std::size_t n = node_pixels.Size();
        tree_parent_.assign(n, 0);
        done_.assign(n, false);
        inner_loops_.assign(n, 0);
        square_parent_.resize(n);
        for (std::size_t i = 0; i < n; ++i) square_parent_[i] = i;
        square_on_background_.assign(n, false);
    }

    // Gathers the cluster of linked junction pixels around `seed`,
    // breadth first, and decides its inner links: those of the spanning tree
    // join the cluster, and of the others (each closing a ring of cluster
    // pixels) one per hole the cluster encloses stays out of it, as an edge
    // of one step from the node to itself, so the hole stays a cycle.
    //
    // The faces beside an inner link are 2 x 2 squares of skeleton pixels
    // (all four of them cluster pixels) or background. A closing link whose
    // sides are both background, or whose squares have each been joined to
    // background already, separates two holes (or a hole and the outside):
    // it stays out. Any other closing link is dropped into the node and
    // joins its two sides. Every square ends up joined to background, so
    // the node keeps one cycle per enclosed hole and none for a square.
    void GrowCluster(std::size_t seed, Node& node, std::int32_t id) {
        std::vector<std::size_t> queue{seed};
        node_pixels.NodeOf(seed) = id;
        tree_parent_[seed] = seed;
        for (std::size_t next = 0; next < queue.size(); ++next) {
            const std::size_t i = queue[next];
            const Pixel p = node_pixels.At(i);
            node.pixels.push_back(p);
            const std::uint8_t links = Detail::NeighbourhoodAt(skeleton, p.x, p.y).links;
            for (int d = 0; d < 8; ++d) {
                const Pixel q{p.x + kDx[d], p.y + kDy[d]};
                if (((links >> d) & 1u) == 0 || !junction_bits.Get(q.x, q.y)) continue;
                const std::size_t j = node_pixels.IndexOf(q);
                if (node_pixels.NodeOf(j) == kNoNode) {
                    node_pixels.NodeOf(j) = id;
                    tree_parent_[j] = i;
                    queue.push_back(j);
                    node.length += StepLength(d);
                } else if (done_[j] && tree_parent_[i] != j) {
                    // Each closing link once: from the later of its two pixels.
                    if (ClosesAHole(p, d)) {
                        inner_loops_[i] = static_cast<std::uint8_t>(inner_loops_[i] | (1u << d));
                        inner_loops_[j] =
                            static_cast<std::uint8_t>(inner_loops_[j] | (1u << ((d + 4) % 8)));
                    } else {
                        node.length += StepLength(d);
                    }
                }
            }
            done_[i] = true;
        }
        std::sort(node.pixels.begin(), node.pixels.end(),
                  [](Pixel a, Pixel b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    }

    static double StepLength(int d) { return d % 2 == 0 ? 1.0 : std::numbers::sqrt2; }

    // The node pixel index of the top-left pixel of the 2 x 2 square with
    // top-left corner (x, y), or kNoSquare when those pixels are not all on.
    static constexpr std::size_t kNoSquare = static_cast<std::size_t>(-1);
    std::size_t SquareAt(std::int32_t x, std::int32_t y) const {
        if (!skeleton.Get(x, y) || !skeleton.Get(x + 1, y) || !skeleton.Get(x, y + 1) ||
            !skeleton.Get(x + 1, y + 1))
            return kNoSquare;
        return node_pixels.IndexOf({x, y});
    }

    // The class of joined squares `square` belongs to (union-find by path halving).
    std::size_t SquareClass(std::size_t square) {
        while (square_parent_[square] != square)
            square = square_parent_[square] = square_parent_[square_parent_[square]];
        return square;
    }

    // Decides the closing link from `p` in direction `d`, as GrowCluster
    // describes; joins its sides when it is dropped into the node.
    bool ClosesAHole(Pixel p, int d) {
        if (d % 2 != 0) return true;  // both sides of a diagonal link are background
        const Pixel q{p.x + kDx[d], p.y + kDy[d]};
        const Pixel a{std::min(p.x, q.x), std::min(p.y, q.y)};  // the link's top or left pixel
        const bool horizontal = p.y == q.y;
        const std::size_t side[2] = {horizontal ? SquareAt(a.x, a.y - 1) : SquareAt(a.x - 1, a.y),
                                     SquareAt(a.x, a.y)};
        // kNoSquare stands for background; a square joined to background
        // counts as background.
        std::size_t cls[2];
        for (int k = 0; k < 2; ++k) {
            cls[k] = side[k] == kNoSquare ? kNoSquare : SquareClass(side[k]);
            if (cls[k] != kNoSquare && square_on_background_[cls[k]]) cls[k] = kNoSquare;
        }
        if (cls[0] == kNoSquare && cls[1] == kNoSquare) return true;
        if (cls[0] == kNoSquare || cls[1] == kNoSquare) {
            square_on_background_[cls[0] == kNoSquare ? cls[1] : cls[0]] = true;
        } else if (cls[0] != cls[1]) {
            square_parent_[cls[0]] = cls[1];
        }
        return false;
    }

    void MakeNodes() {
        for (std::size_t i = 0; i < node_pixels.Size(); ++i) {
            if (node_pixels.NodeOf(i) != kNoNode) continue;
            const Pixel p = node_pixels.At(i);
            const auto id = static_cast<std::int32_t>(graph.nodes.size());
            Node& node = graph.nodes.emplace_back();
            if (junction_bits.Get(p.x, p.y)) {
                node.kind = NodeKind::Junction;
                GrowCluster(i, node, id);
            } else {
                const int links = Detail::LinkCount(Detail::NeighbourhoodAt(skeleton, p.x, p.y));
                node.kind = links == 0 ? NodeKind::Isolated : NodeKind::End;
                node.pixels.push_back(p);
                node_pixels.NodeOf(i) = id;
            }
            double sx = 0, sy = 0;
            for (const Pixel q : node.pixels) {
                sx += q.x;
                sy += q.y;
            }
            node.x = sx / static_cast<double>(node.pixels.size());
            node.y = sy / static_cast<double>(node.pixels.size());
        }
    }

    // The neighbour of line pixel `at` that is not `previous`.
    Pixel NextOnLine(Pixel at, Pixel previous) const {
        const std::uint8_t links = Detail::NeighbourhoodAt(skeleton, at.x, at.y).links;
        for (int d = 0; d < 8; ++d) {
            const Pixel q{at.x + kDx[d], at.y + kDy[d]};
            if (((links >> d) & 1u) != 0 && !(q == previous)) return q;
        }
        return previous;  // not reached: a line pixel has two links
    }

    void AddEdge(std::int32_t from, std::int32_t to, std::vector<Pixel> path) {
        if (from > to) {
            std::swap(from, to);
            std::reverse(path.begin(), path.end());
        }
        Edge& e = graph.edges.emplace_back();
        e.from = from;
        e.to = to;
        e.length = PathLength(path);
        e.path = std::move(path);
    }

    // Follows line pixels from node pixel `start` through its neighbour
    // `first` to the next node pixel.
    void TraceFrom(Pixel start, Pixel first) {
        std::vector<Pixel> path{start, first};
        Pixel previous = start, at = first;
        while (!node_bits.Get(at.x, at.y)) {
            visited.Set(at.x, at.y, true);
            const Pixel next = NextOnLine(at, previous);
            path.push_back(next);
            previous = at;
            at = next;
        }
        AddEdge(node_pixels.NodeAt(start), node_pixels.NodeAt(at), std::move(path));
    }

    void MakeEdges() {
        for (std::size_t i = 0; i < node_pixels.Size(); ++i) {
            const Pixel p = node_pixels.At(i);
            const std::int32_t node = node_pixels.NodeOf(i);
            const std::uint8_t links = Detail::NeighbourhoodAt(skeleton, p.x, p.y).links;
            for (int d = 0; d < 8; ++d) {
                if (((links >> d) & 1u) == 0) continue;
                const Pixel q{p.x + kDx[d], p.y + kDy[d]};
                if (node_bits.Get(q.x, q.y)) {
                    // Two node pixels side by side: one edge of one step,
                    // made once, from the pixel first in raster order.
                    // Within a node, only a link that closes a ring
                    // around a hole is an edge.
                    const std::int32_t other = node_pixels.NodeAt(q);
                    const bool inner_loop = ((inner_loops_[i] >> d) & 1u) != 0;
                    if ((other != node || inner_loop) && node_pixels.Key(p) < node_pixels.Key(q))
                        AddEdge(node, other, {p, q});
                } else if (!visited.Get(q.x, q.y)) {
                    TraceFrom(p, q);
                }
            }
        }
    }

    // What is left unvisited are rings of line pixels.
    void MakeLoops() {
        Detail::ForEachPixel(skeleton, [&](std::int32_t x, std::int32_t y) {
            if (node_bits.Get(x, y) || visited.Get(x, y)) return;
            const Pixel start{x, y};
            const auto id = static_cast<std::int32_t>(graph.nodes.size());
            Node& node = graph.nodes.emplace_back();
            node.kind = NodeKind::Loop;
            node.x = x;
            node.y = y;
            node.pixels.push_back(start);
            visited.Set(x, y, true);
            const Pixel first = NextOnLine(start, start);
            std::vector<Pixel> path{start, first};
            Pixel previous = start, at = first;
            while (!(at == start)) {
                visited.Set(at.x, at.y, true);
                const Pixel next = NextOnLine(at, previous);
                path.push_back(next);
                previous = at;
                at = next;
            }
            AddEdge(id, id, std::move(path));
        });
    }

    // Clusters take their kind from the edges they turned out to have.
    void SettleClusterKinds() {
        const std::vector<std::int32_t> ends = EdgeEnds(graph);
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            Node& node = graph.nodes[i];
            if (node.kind != NodeKind::Junction) continue;
            if (ends[i] == 0) node.kind = NodeKind::Isolated;
            if (ends[i] == 1) node.kind = NodeKind::End;
        }
    }
};

}  // namespace

std::string_view NodeKindName(NodeKind kind) {
    switch (kind) {
        case NodeKind::End:
            return "end";
        case NodeKind::Junction:
            return "junction";
        case NodeKind::Isolated:
            return "isolated";
        case NodeKind::Loop:
            return "loop";
    }
    return "end";
}

double PathLength(const std::vector<Pixel>& path) {
    std::int64_t straight = 0, diagonal = 0;
    for (std::size_t i = 1; i < path.size(); ++i) {
        const bool dx = path[i].x != path[i - 1].x, dy = path[i].y != path[i - 1].y;
        if (dx && dy)
            ++diagonal;
        else if (dx || dy)
            ++straight;
    }
    // Counted first and summed once, so a path and its mirror image have
    // bit-identical lengths.
    return static_cast<double>(straight) + static_cast<double>(diagonal) * std::numbers::sqrt2;
}

SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton) {
    Builder b(skeleton);
    b.FindNodePixels();
    b.MakeNodes();
    b.MakeEdges();
    b.MakeLoops();
    b.SettleClusterKinds();
    // Edges in the order of their nodes; those between the same two nodes
    // stay in the order they were traced.
    std::stable_sort(b.graph.edges.begin(), b.graph.edges.end(), [](const Edge& a, const Edge& c) {
        return a.from != c.from ? a.from < c.from : a.to < c.to;
    });
    return std::move(b.graph);
}

std::vector<std::int32_t> EdgeEnds(const SkeletonGraph& graph) {
    std::vector<std::int32_t> ends(graph.nodes.size(), 0);
    for (const Edge& e : graph.edges) {
        ++ends[static_cast<std::size_t>(e.from)];
        ++ends[static_cast<std::size_t>(e.to)];
    }
    return ends;
}

GraphCounts CountGraph(const SkeletonGraph& graph) {
    GraphCounts c;
    for (const Node& n : graph.nodes) {
        c.ends += n.kind == NodeKind::End;
        c.junctions += n.kind == NodeKind::Junction;
        c.isolated += n.kind == NodeKind::Isolated;
        c.loops += n.kind == NodeKind::Loop;
    }
    c.edges = static_cast<std::int64_t>(graph.edges.size());
    for (const Edge& e : graph.edges) c.total_length += e.length;
    for (const Node& n : graph.nodes) c.total_length += n.length;
    return c;
}

}  // namespace FilterSpace::Analysis
