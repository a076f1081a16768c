#include "analysis/prune.h"

#include <algorithm>
#include <functional>

#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {
namespace {

struct Branch {
    std::size_t edge;
    std::int64_t size;
};

// The pixels removing branch `e` takes away, its end node being `end`.
std::int64_t BranchSize(const SkeletonGraph& g, const Edge& e, std::int32_t end) {
    return static_cast<std::int64_t>(g.nodes[static_cast<std::size_t>(end)].pixels.size()) +
           static_cast<std::int64_t>(e.path.size()) - 2;
}

// The end branches below the limit, listed at their junction.
std::vector<std::vector<Branch>> ShortBranchesByJunction(const SkeletonGraph& g,
                                                         std::int64_t limit) {
    std::vector<std::vector<Branch>> at(g.nodes.size());
    for (std::size_t i = 0; i < g.edges.size(); ++i) {
        const Edge& e = g.edges[i];
        const bool from_end = g.nodes[static_cast<std::size_t>(e.from)].kind == NodeKind::End;
        const bool to_end = g.nodes[static_cast<std::size_t>(e.to)].kind == NodeKind::End;
        if (from_end == to_end) continue;  // a whole line, or between junctions
        const std::int32_t end = from_end ? e.from : e.to, junction = from_end ? e.to : e.from;
        const std::int64_t size = BranchSize(g, e, end);
        if (size < limit) at[static_cast<std::size_t>(junction)].push_back({i, size});
    }
    return at;
}

// Of the short branches at one junction, those it can lose and still keep
// two edge ends.
std::vector<std::size_t> Removable(std::vector<Branch> short_branches, std::int32_t edge_ends) {
    const auto others = edge_ends - static_cast<std::int32_t>(short_branches.size());
    const auto keep = static_cast<std::size_t>(std::max(0, 2 - others));
    std::vector<std::size_t> removable;
    if (keep >= short_branches.size()) return removable;
    std::int64_t smallest_kept = 0;
    if (keep > 0) {
        std::vector<std::int64_t> sizes;
        for (const Branch& b : short_branches) sizes.push_back(b.size);
        std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                         sizes.end(), std::greater<>());
        smallest_kept = sizes[keep - 1];
    }
    for (const Branch& b : short_branches)
        if (keep == 0 || b.size < smallest_kept) removable.push_back(b.edge);
    return removable;
}

void Erase(Skeleton& s, const SkeletonGraph& g, const Edge& e, std::int64_t& removed) {
    const bool from_end = g.nodes[static_cast<std::size_t>(e.from)].kind == NodeKind::End;
    const Node& end = g.nodes[static_cast<std::size_t>(from_end ? e.from : e.to)];
    for (const Pixel p : end.pixels) s.Set(p.x, p.y, false);
    // Every path pixel but the junction's own.
    const std::size_t first = from_end ? 0 : 1, last = from_end ? e.path.size() - 1 : e.path.size();
    for (std::size_t i = first; i < last; ++i) s.Set(e.path[i].x, e.path[i].y, false);
    removed += BranchSize(g, e, from_end ? e.from : e.to);
}

}  // namespace

PruneResult Prune(Skeleton& skeleton, std::int32_t min_branch_length) {
    PruneResult result;
    if (min_branch_length <= 1) return result;
    for (;;) {
        const SkeletonGraph g = BuildSkeletonGraph(skeleton);
        const std::vector<std::int32_t> ends = EdgeEnds(g);
        const auto short_at = ShortBranchesByJunction(g, min_branch_length);
        bool changed = false;
        for (std::size_t j = 0; j < g.nodes.size(); ++j) {
            if (short_at[j].empty()) continue;
            for (const std::size_t e : Removable(short_at[j], ends[j])) {
                Erase(skeleton, g, g.edges[e], result.removed_pixels);
                changed = true;
            }
        }
        if (!changed) return result;
        ++result.rounds;
    }
}

}  // namespace FilterSpace::Analysis
