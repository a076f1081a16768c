#include "analysis/prune.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// An end branch below the limit: its junction, its size and the pixels
// removing it takes away (in `EndBranches::pixels`).
struct Branch {
    std::uint32_t junction;
    std::int64_t size;
    std::uint32_t first_pixel;
    std::uint32_t pixel_count;
};

// Gathers, as the graph passes, the end branches below the limit and the
// edge ends of every node: what a round of pruning decides from. Only the
// pixels of short branches are kept.
class EndBranches : public GraphSink {
  public:
    explicit EndBranches(std::int64_t limit) : limit_(limit) {}

    void AddNode(const NodeView& n) override {
        kinds_.push_back(n.kind);
        edge_ends_.push_back(n.edge_ends);
        sizes_.push_back(static_cast<std::uint32_t>(n.pixels.size()));
        // The pixels of an end node that a short branch could take with it.
        if (n.kind == NodeKind::End && static_cast<std::int64_t>(n.pixels.size()) < limit_) {
            small_end_.push_back(static_cast<std::uint32_t>(end_pixels_.size()));
            end_pixels_.insert(end_pixels_.end(), n.pixels.begin(), n.pixels.end());
        } else {
            small_end_.push_back(kNone);
        }
    }

    void AddEdge(const EdgeView& e) override {
        const bool from_end = kinds_[static_cast<std::size_t>(e.from)] == NodeKind::End;
        const bool to_end = kinds_[static_cast<std::size_t>(e.to)] == NodeKind::End;
        if (from_end == to_end) return;  // a whole line, or between junctions
        const auto end = static_cast<std::size_t>(from_end ? e.from : e.to);
        const auto junction = static_cast<std::uint32_t>(from_end ? e.to : e.from);
        const std::int64_t size =
            static_cast<std::int64_t>(sizes_[end]) + static_cast<std::int64_t>(e.path.size()) - 2;
        if (size >= limit_ || small_end_[end] == kNone) return;
        Branch b{junction, size, static_cast<std::uint32_t>(pixels.size()), 0};
        // Every path pixel but the junction's own, and the end node's pixels.
        const std::size_t first = from_end ? 0 : 1;
        const std::size_t last = from_end ? e.path.size() - 1 : e.path.size();
        for (std::size_t i = first; i < last; ++i) pixels.push_back(e.path[i]);
        const auto at = end_pixels_.begin() + small_end_[end];
        pixels.insert(pixels.end(), at, at + sizes_[end]);
        b.pixel_count = static_cast<std::uint32_t>(pixels.size()) - b.first_pixel;
        branches.push_back(b);
    }

    std::int32_t EdgeEndsOf(std::uint32_t node) const { return edge_ends_[node]; }

    std::vector<Branch> branches;
    std::vector<Pixel> pixels;

  private:
    std::int64_t limit_;
    std::vector<NodeKind> kinds_;
    std::vector<std::int32_t> edge_ends_;
    std::vector<std::uint32_t> sizes_;
    std::vector<std::uint32_t> small_end_;
    std::vector<Pixel> end_pixels_;
};

// Of the short branches at one junction, those it can lose and still keep
// two edge ends.
void Removable(std::span<const Branch> short_branches, std::int32_t edge_ends,
               std::vector<const Branch*>& removable) {
    const auto others = edge_ends - static_cast<std::int32_t>(short_branches.size());
    const auto keep = static_cast<std::size_t>(std::max(0, 2 - others));
    if (keep >= short_branches.size()) return;
    std::int64_t smallest_kept = 0;
    if (keep > 0) {
        std::vector<std::int64_t> sizes;
        for (const Branch& b : short_branches) sizes.push_back(b.size);
        std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                         sizes.end(), std::greater<>());
        smallest_kept = sizes[keep - 1];
    }
    for (const Branch& b : short_branches)
        if (keep == 0 || b.size < smallest_kept) removable.push_back(&b);
}

}  // namespace

PruneResult Prune(Skeleton& skeleton, std::int32_t min_branch_length) {
    StopPoll never;
    return Prune(skeleton, min_branch_length, never);
}

PruneResult Prune(Skeleton& skeleton, std::int32_t min_branch_length, StopPoll& stop) {
    PruneResult result;
    if (min_branch_length <= 1) return result;
    for (;;) {
        EndBranches found(min_branch_length);
        WalkSkeletonGraph(skeleton, found, stop);
        std::stable_sort(found.branches.begin(), found.branches.end(),
                         [](const Branch& a, const Branch& b) { return a.junction < b.junction; });
        std::vector<const Branch*> removable;
        for (std::size_t first = 0; first < found.branches.size();) {
            stop.Tick();
            std::size_t last = first;
            while (last < found.branches.size() &&
                   found.branches[last].junction == found.branches[first].junction)
                ++last;
            Removable(std::span(found.branches).subspan(first, last - first),
                      found.EdgeEndsOf(found.branches[first].junction), removable);
            first = last;
        }
        // Decided from the whole skeleton first, then removed all at once.
        for (const Branch* b : removable) {
            for (std::uint32_t k = 0; k < b->pixel_count; ++k) {
                const Pixel p = found.pixels[b->first_pixel + k];
                skeleton.Set(p.x, p.y, false);
            }
            result.removed_pixels += b->size;
        }
        if (removable.empty()) return result;
        ++result.rounds;
    }
}

}  // namespace FilterSpace::Analysis
