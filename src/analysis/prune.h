#pragma once
// Pruning: removes the short spurs of a skeleton.
//
// An end branch is an edge from an `End` node to a node of another kind
// (in practice a junction). Its size is the number of pixels removing it
// takes away: its end node's pixels and its path's pixels, all but the
// junction's own pixel. Every round reads the graph of the skeleton as it
// stands, marks every end branch of size below the limit, and removes the
// marked ones all at once; rounds repeat until one removes nothing.
//
// A junction never loses so many branches that it would become an end: of
// its marked branches it keeps the largest, as many as it takes to leave it
// two edge ends (a self-loop and every branch that is not marked count), and
// every marked branch as large as the smallest of those kept. So a plain line
// is never shortened, a component whose branches are all short keeps its two
// longest (every one of them where sizes tie), loops are never opened, and
// no component is split. Each round decides from the whole skeleton with
// rules that only use sizes and the graph's shape, so the result does not
// depend on the order of scanning: mirroring or rotating the input mirrors
// or rotates the result.

#include <cstdint>

#include "analysis/skeleton.h"
#include "analysis/stop.h"

namespace FilterSpace::Analysis {

struct PruneResult {
    std::int64_t removed_pixels = 0;
    std::int32_t rounds = 0;  // rounds that removed something
};

// Removes every end branch of fewer than `min_branch_length` pixels, as
// above, in place. A limit of 1 or less removes nothing.
// Each round walks the graph without holding it: besides the walk's own
// memory, a few bytes per node and the pixels of the short branches. Throws
// Stopped when `stop` says so, leaving the skeleton pruned by the rounds
// that finished.
PruneResult Prune(Skeleton& skeleton, std::int32_t min_branch_length);
PruneResult Prune(Skeleton& skeleton, std::int32_t min_branch_length, StopPoll& stop);

}  // namespace FilterSpace::Analysis
