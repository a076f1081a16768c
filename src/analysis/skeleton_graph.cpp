#include "analysis/skeleton_graph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>

#include "analysis/neighbourhood.h"

namespace FilterSpace::Analysis {
namespace {

using Detail::kDx;
using Detail::kDy;

constexpr std::uint32_t kNone = 0xFFFFFFFFu;

int Opposite(int d) {
    return (d + 4) % 8;
}

double StepLength(int d) {
    return d % 2 == 0 ? 1.0 : std::numbers::sqrt2;
}

// The pixels of a bit plane numbered in raster order, by a count of the
// pixels before each word: a pixel's number in constant time, in half a bit
// per pixel of the image.
class PixelNumbers {
  public:
    explicit PixelNumbers(const Skeleton& plane) : plane_(plane) {
        const auto words = plane.Words();
        before_.resize(words.size());
        std::uint32_t count = 0;
        for (std::size_t w = 0; w < words.size(); ++w) {
            before_[w] = count;
            count += static_cast<std::uint32_t>(std::popcount(words[w]));
        }
        count_ = count;
    }
    std::uint32_t Count() const { return count_; }
    // The number of pixel (x, y), which must be on.
    std::uint32_t Of(std::int32_t x, std::int32_t y) const {
        const auto column = static_cast<std::size_t>(x + 1);
        const std::size_t word =
            static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(plane_.WordsPerRow()) +
            column / 64;
        const std::uint64_t below = (std::uint64_t{1} << (column % 64)) - 1;
        return before_[word] +
               static_cast<std::uint32_t>(std::popcount(plane_.Words()[word] & below));
    }

  private:
    const Skeleton& plane_;
    std::vector<std::uint32_t> before_;
    std::uint32_t count_ = 0;
};

// An edge found by the first trace, to be traced again when it is written:
// from its start on node `from`, leaving in direction `dir`.
struct EdgeStart {
    std::uint32_t from;
    std::uint32_t to;
    std::int32_t x;
    std::int32_t y;
    std::uint8_t dir;
};

class Walker {
  public:
    Walker(const Skeleton& s, GraphSink& sink, StopPoll& stop)
        : s_(s),
          sink_(sink),
          stop_(stop),
          node_bits_(s.Width(), s.Height()),
          junction_bits_(s.Width(), s.Height()),
          visited_(s.Width(), s.Height()) {}

    void Run() {
        sink_.Begin(s_.Width(), s_.Height());
        FindNodePixels();
        numbers_ = std::make_unique<PixelNumbers>(node_bits_);
        MakeNodes();
        FindEdges();
        MakeLoops();
        WriteEdges();
        sink_.End();
    }

  private:
    Detail::Neighbourhood At(Pixel p) const { return Detail::NeighbourhoodAt(s_, p.x, p.y); }

    void FindNodePixels() {
        Detail::ForEachPixel(s_, [&](std::int32_t x, std::int32_t y) {
            stop_.Tick();
            const Detail::Neighbourhood n = Detail::NeighbourhoodAt(s_, x, y);
            const bool junction = Detail::IsJunctionPixel(n);
            if (junction) junction_bits_.Set(x, y, true);
            if (junction || Detail::LinkCount(n) != 2) node_bits_.Set(x, y, true);
        });
    }

    // Nodes in raster order of their first pixel: lone node pixels and
    // clusters of junction pixels.
    void MakeNodes() {
        const std::uint32_t count = numbers_->Count();
        node_of_.assign(count, kNone);
        inner_loops_.assign(count, 0);
        position_.assign(count, 0);
        square_parent_.resize(count);
        for (std::uint32_t i = 0; i < count; ++i) square_parent_[i] = i;
        // A cluster can hold every node pixel: room for that from the start
        // rather than twice it while growing.
        cluster_.reserve(count);
        parent_.reserve(count);
        Detail::ForEachPixel(node_bits_, [&](std::int32_t x, std::int32_t y) {
            stop_.Tick();
            const std::uint32_t i = numbers_->Of(x, y);
            if (node_of_[i] != kNone) return;
            if (junction_bits_.Get(x, y)) {
                GrowCluster({x, y}, i);
                return;
            }
            node_of_[i] = next_id_;
            const int links = Detail::LinkCount(At({x, y}));
            cluster_.assign(1, {x, y});
            parent_.assign(1, 0);
            NodeView v;
            v.id = static_cast<std::int32_t>(next_id_++);
            v.x = x;
            v.y = y;
            v.kind = links == 0 ? NodeKind::Isolated : NodeKind::End;
            v.edge_ends = links;
            v.pixels = cluster_;
            v.tree_parent = parent_;
            sink_.AddNode(v);
        });
        // What only growing clusters needed.
        std::vector<std::uint32_t>().swap(position_);
        std::vector<std::uint32_t>().swap(square_parent_);
        std::vector<std::uint32_t>().swap(parent_);
        std::vector<Pixel>().swap(cluster_);
    }

    // Gathers the cluster of linked junction pixels around `seed`, breadth
    // first, and decides its inner links: those of the spanning tree join
    // the cluster, and of the others (each closing a ring of cluster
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
    void GrowCluster(Pixel seed, std::uint32_t seed_number) {
        const std::uint32_t id = next_id_++;
        cluster_.assign(1, seed);
        parent_.assign(1, 0);
        node_of_[seed_number] = id;
        position_[seed_number] = 0;
        double length = 0;
        std::int32_t edge_ends = 0;
        std::int64_t sum_x = 0, sum_y = 0;
        for (std::uint32_t at = 0; at < cluster_.size(); ++at) {
            stop_.Tick();
            const Pixel p = cluster_[at];
            const std::uint32_t i = numbers_->Of(p.x, p.y);
            sum_x += p.x;
            sum_y += p.y;
            const std::uint8_t links = At(p).links;
            for (int d = 0; d < 8; ++d) {
                if (((links >> d) & 1u) == 0) continue;
                const Pixel q{p.x + kDx[d], p.y + kDy[d]};
                if (!junction_bits_.Get(q.x, q.y)) {
                    ++edge_ends;  // a line, or an end pixel next to the cluster
                    continue;
                }
                const std::uint32_t j = numbers_->Of(q.x, q.y);
                if (node_of_[j] == kNone) {
                    node_of_[j] = id;
                    position_[j] = static_cast<std::uint32_t>(cluster_.size());
                    cluster_.push_back(q);
                    parent_.push_back(at);
                    length += StepLength(d);
                } else if (position_[j] < at && parent_[at] != position_[j]) {
                    // Each closing link once: from the later of its two pixels.
                    if (ClosesAHole(p, d)) {
                        inner_loops_[i] = static_cast<std::uint8_t>(inner_loops_[i] | (1u << d));
                        inner_loops_[j] =
                            static_cast<std::uint8_t>(inner_loops_[j] | (1u << Opposite(d)));
                        edge_ends += 2;
                    } else {
                        length += StepLength(d);
                    }
                }
            }
        }
        NodeView v;
        v.id = static_cast<std::int32_t>(id);
        const auto n = static_cast<double>(cluster_.size());
        v.x = static_cast<double>(sum_x) / n;
        v.y = static_cast<double>(sum_y) / n;
        v.kind = edge_ends == 0   ? NodeKind::Isolated
                 : edge_ends == 1 ? NodeKind::End
                                  : NodeKind::Junction;
        v.length = length;
        v.edge_ends = edge_ends;
        v.pixels = cluster_;
        v.tree_parent = parent_;
        sink_.AddNode(v);
    }

    // The number of the top-left pixel of the 2 x 2 square with top-left
    // corner (x, y), or kNone when those four pixels are not all on.
    std::uint32_t SquareAt(std::int32_t x, std::int32_t y) const {
        if (!s_.Get(x, y) || !s_.Get(x + 1, y) || !s_.Get(x, y + 1) || !s_.Get(x + 1, y + 1))
            return kNone;
        return numbers_->Of(x, y);
    }

    // The class of joined squares `square` belongs to (union-find by path
    // halving); kNone for background or a class joined to background.
    std::uint32_t SquareClass(std::uint32_t square) {
        if (square == kNone) return kNone;
        for (;;) {
            const std::uint32_t up = square_parent_[square];
            if (up == square || up == kNone) return up;
            const std::uint32_t above = square_parent_[up];
            square_parent_[square] = above == kNone ? up : above;
            square = up;
        }
    }

    // Decides the closing link from `p` in direction `d`, as GrowCluster
    // describes; joins its sides when it is dropped into the node.
    bool ClosesAHole(Pixel p, int d) {
        if (d % 2 != 0) return true;  // both sides of a diagonal link are background
        const Pixel q{p.x + kDx[d], p.y + kDy[d]};
        const Pixel a{std::min(p.x, q.x), std::min(p.y, q.y)};  // the link's top or left pixel
        const bool horizontal = p.y == q.y;
        const std::uint32_t one =
            SquareClass(horizontal ? SquareAt(a.x, a.y - 1) : SquareAt(a.x - 1, a.y));
        const std::uint32_t other = SquareClass(SquareAt(a.x, a.y));
        if (one == kNone && other == kNone) return true;
        if (one == kNone || other == kNone)
            square_parent_[one == kNone ? other : one] = kNone;  // joined to background
        else if (one != other)
            square_parent_[one] = other;
        return false;
    }

    // The neighbour of line pixel `at` that is not `previous`.
    Pixel NextOnLine(Pixel at, Pixel previous) const {
        const std::uint8_t links = At(at).links;
        for (int d = 0; d < 8; ++d) {
            const Pixel q{at.x + kDx[d], at.y + kDy[d]};
            if (((links >> d) & 1u) != 0 && !(q == previous)) return q;
        }
        return previous;  // not reached: a line pixel has two links
    }

    static int Direction(Pixel from, Pixel to) {
        for (int d = 0; d < 8; ++d)
            if (from.x + kDx[d] == to.x && from.y + kDy[d] == to.y) return d;
        return 0;
    }

    std::uint32_t NodeAt(Pixel p) const { return node_of_[numbers_->Of(p.x, p.y)]; }

    // Records the edge with ends (a, leaving p in direction d) and
    // (b, leaving q in direction e), to be written from its lower end.
    void Record(std::uint32_t a, Pixel p, int d, std::uint32_t b, Pixel q, int e) {
        if (a <= b)
            starts_.push_back({a, b, p.x, p.y, static_cast<std::uint8_t>(d)});
        else
            starts_.push_back({b, a, q.x, q.y, static_cast<std::uint8_t>(e)});
    }

    // Every edge from a node pixel, once, in raster order of the pixel it
    // is first reached from; line pixels on the way are marked.
    void FindEdges() {
        Detail::ForEachPixel(node_bits_, [&](std::int32_t x, std::int32_t y) {
            const Pixel p{x, y};
            const std::uint32_t i = numbers_->Of(x, y);
            const std::uint32_t a = node_of_[i];
            const std::uint8_t links = At(p).links;
            for (int d = 0; d < 8; ++d) {
                if (((links >> d) & 1u) == 0) continue;
                stop_.Tick();
                const Pixel q{x + kDx[d], y + kDy[d]};
                if (node_bits_.Get(q.x, q.y)) {
                    // Two node pixels side by side: an edge of one step between
                    // two nodes, or a link of one node that closes a ring round
                    // a hole; made once, from the pixel first in raster order.
                    const std::uint32_t b = NodeAt(q);
                    const bool after = q.y > y || (q.y == y && q.x > x);
                    if (after && (a != b || ((inner_loops_[i] >> d) & 1u) != 0))
                        Record(a, p, d, b, q, Opposite(d));
                    continue;
                }
                if (visited_.Get(q.x, q.y)) continue;
                Pixel previous = p, at = q;
                while (!node_bits_.Get(at.x, at.y)) {
                    stop_.Tick();
                    visited_.Set(at.x, at.y, true);
                    const Pixel next = NextOnLine(at, previous);
                    previous = at;
                    at = next;
                }
                Record(a, p, d, NodeAt(at), at, Direction(at, previous));
            }
        });
    }

    // What is left unmarked are rings of line pixels: a loop node each, at
    // its first pixel in raster order, numbered after all other nodes.
    void MakeLoops() {
        Detail::ForEachPixel(s_, [&](std::int32_t x, std::int32_t y) {
            stop_.Tick();
            if (node_bits_.Get(x, y) || visited_.Get(x, y)) return;
            const Pixel start{x, y};
            visited_.Set(x, y, true);
            Pixel previous = start, at = NextOnLine(start, start);
            while (!(at == start)) {
                stop_.Tick();
                visited_.Set(at.x, at.y, true);
                const Pixel next = NextOnLine(at, previous);
                previous = at;
                at = next;
            }
            loops_.push_back(start);
            cluster_.assign(1, start);
            parent_.assign(1, 0);
            NodeView v;
            v.id = static_cast<std::int32_t>(next_id_++);
            v.x = x;
            v.y = y;
            v.kind = NodeKind::Loop;
            v.edge_ends = 2;
            v.pixels = cluster_;
            v.tree_parent = parent_;
            sink_.AddNode(v);
        });
    }

    void Emit(std::uint32_t from, std::uint32_t to) {
        EdgeView e;
        e.from = static_cast<std::int32_t>(from);
        e.to = static_cast<std::int32_t>(to);
        e.length = PathLength(path_);
        e.path = path_;
        sink_.AddEdge(e);
    }

    // The edges again, in order of `from`, then `to`, then as found: each
    // traced from its start and handed on.
    void WriteEdges() {
        // A counting sort by `from`, then each node's few edges by `to`.
        std::vector<std::uint32_t> first(next_id_ + 1, 0);
        for (const EdgeStart& e : starts_) ++first[e.from + 1];
        for (std::size_t n = 1; n < first.size(); ++n) first[n] += first[n - 1];
        std::vector<std::uint32_t> order(starts_.size());
        {
            std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
            for (std::uint32_t k = 0; k < starts_.size(); ++k) order[fill[starts_[k].from]++] = k;
        }
        for (std::uint32_t n = 0; n + 1 < first.size(); ++n)
            std::stable_sort(
                order.begin() + first[n], order.begin() + first[n + 1],
                [&](std::uint32_t a, std::uint32_t b) { return starts_[a].to < starts_[b].to; });
        for (const std::uint32_t k : order) {
            const EdgeStart& e = starts_[k];
            const Pixel p{e.x, e.y}, q{e.x + kDx[e.dir], e.y + kDy[e.dir]};
            path_.assign({p, q});
            Pixel previous = p, at = q;
            while (!node_bits_.Get(at.x, at.y)) {
                stop_.Tick();
                const Pixel next = NextOnLine(at, previous);
                path_.push_back(next);
                previous = at;
                at = next;
            }
            Emit(e.from, e.to);
        }
        const std::uint32_t first_loop = next_id_ - static_cast<std::uint32_t>(loops_.size());
        for (std::size_t k = 0; k < loops_.size(); ++k) {
            const Pixel start = loops_[k];
            Pixel previous = start, at = NextOnLine(start, start);
            path_.assign({start, at});
            while (!(at == start)) {
                stop_.Tick();
                const Pixel next = NextOnLine(at, previous);
                path_.push_back(next);
                previous = at;
                at = next;
            }
            const auto id = first_loop + static_cast<std::uint32_t>(k);
            Emit(id, id);
        }
    }

    const Skeleton& s_;
    GraphSink& sink_;
    StopPoll& stop_;
    Skeleton node_bits_;      // end, isolated and junction pixels
    Skeleton junction_bits_;  // junction pixels
    Skeleton visited_;        // line pixels already on an edge or a ring
    std::unique_ptr<PixelNumbers> numbers_;
    // Per node pixel: its node, and the links that close rings round holes
    // and stay out of it (bit d for direction d).
    std::vector<std::uint32_t> node_of_;
    std::vector<std::uint8_t> inner_loops_;
    std::uint32_t next_id_ = 0;
    // The cluster being grown: its pixels breadth first and each one's tree
    // parent; per node pixel, its place in its cluster.
    std::vector<Pixel> cluster_;
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint32_t> position_;
    // Per node pixel that is the top-left pixel of a 2 x 2 square, the
    // square's parent among joined squares (itself at the root, kNone once
    // joined to background).
    std::vector<std::uint32_t> square_parent_;
    std::vector<EdgeStart> starts_;
    std::vector<Pixel> loops_;
    std::vector<Pixel> path_;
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

double PathLength(std::span<const Pixel> path) {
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

void WalkSkeletonGraph(const Skeleton& skeleton, GraphSink& sink, StopPoll& stop) {
    Walker(skeleton, sink, stop).Run();
}

namespace {

class CollectingSink : public GraphSink {
  public:
    void Begin(std::int32_t width, std::int32_t height) override {
        graph.width = width;
        graph.height = height;
    }
    void AddNode(const NodeView& v) override {
        Node& n = graph.nodes.emplace_back();
        n.x = v.x;
        n.y = v.y;
        n.kind = v.kind;
        n.length = v.length;
        n.pixels.assign(v.pixels.begin(), v.pixels.end());
        std::sort(n.pixels.begin(), n.pixels.end(),
                  [](Pixel a, Pixel b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    }
    void AddEdge(const EdgeView& v) override {
        Edge& e = graph.edges.emplace_back();
        e.from = v.from;
        e.to = v.to;
        e.length = v.length;
        e.path.assign(v.path.begin(), v.path.end());
    }
    SkeletonGraph graph;
};

}  // namespace

SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton, StopPoll& stop) {
    CollectingSink sink;
    WalkSkeletonGraph(skeleton, sink, stop);
    return std::move(sink.graph);
}

SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton) {
    StopPoll never;
    return BuildSkeletonGraph(skeleton, never);
}

void ReplayGraph(const SkeletonGraph& graph, GraphSink& sink, const GraphWidths* widths) {
    const std::vector<std::int32_t> ends = EdgeEnds(graph);
    sink.Begin(graph.width, graph.height);
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const Node& n = graph.nodes[i];
        NodeView v;
        v.id = static_cast<std::int32_t>(i);
        v.x = n.x;
        v.y = n.y;
        v.kind = n.kind;
        v.length = n.length;
        v.edge_ends = ends[i];
        v.pixels = n.pixels;
        if (widths != nullptr) v.width = &widths->nodes[i];
        sink.AddNode(v);
    }
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const Edge& e = graph.edges[i];
        sink.AddEdge({e.from, e.to, e.length, e.path, widths ? &widths->edges[i] : nullptr});
    }
    sink.End();
}

std::vector<std::int32_t> EdgeEnds(const SkeletonGraph& graph) {
    std::vector<std::int32_t> ends(graph.nodes.size(), 0);
    for (const Edge& e : graph.edges) {
        ++ends[static_cast<std::size_t>(e.from)];
        ++ends[static_cast<std::size_t>(e.to)];
    }
    return ends;
}

void CountingSink::AddNode(const NodeView& node) {
    counts_.ends += node.kind == NodeKind::End;
    counts_.junctions += node.kind == NodeKind::Junction;
    counts_.isolated += node.kind == NodeKind::Isolated;
    counts_.loops += node.kind == NodeKind::Loop;
    counts_.total_length += node.length;
}

void CountingSink::AddEdge(const EdgeView& edge) {
    ++counts_.edges;
    counts_.total_length += edge.length;
}

GraphCounts CountGraph(const SkeletonGraph& graph) {
    CountingSink counting;
    ReplayGraph(graph, counting);
    return counting.Counts();
}

}  // namespace FilterSpace::Analysis
