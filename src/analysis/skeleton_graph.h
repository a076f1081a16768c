#pragma once
// The skeleton as a graph: nodes where lines end, branch or stand alone,
// edges along the lines between them.
//
// Pixels are linked as neighbourhood.h describes (8-connected, with the
// corner of an L going round the corner). A pixel linked to exactly one
// other is an end; to none, an isolated pixel; to two, a pixel on a line.
// A junction pixel is linked to three or more, or lies in a 2 x 2 square of
// skeleton pixels. Junction pixels that are linked to each other form one
// node at the mean of their positions, with one exception that keeps every
// hole a cycle of the graph: where the cluster's links close rings round
// holes (round background, not round 2 x 2 squares), one link of each such
// ring stays out of the node and is an edge of one step from the node to
// itself. Every other pixel lies on exactly one edge, whose path runs from a
// pixel of one node to a pixel of the other, both included. So the graph has
// the components of the image and one independent cycle per hole, and every
// link is either a step of one edge's path or inside one node. A ring of line pixels without ends
// or junctions gets one `Loop` node, at its first pixel in raster order, and one edge from that
// node to itself whose path starts and ends on that pixel.
//
// A node's kind follows the edge ends it has: a line pixel's end is `End`
// (1), a lone pixel `Isolated` (0), a ring's node `Loop`, and a cluster of
// junction pixels `Junction`, except that a cluster with no edge is
// `Isolated` and one with a single edge is `End`. A cluster can be a
// `Junction` of two edge ends (a 2 x 2 square with two tails, which both
// thinning rules can leave).

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/skeleton.h"

namespace FilterSpace::Analysis {

enum class NodeKind { End, Junction, Isolated, Loop };

// "end", "junction", "isolated", "loop".
std::string_view NodeKindName(NodeKind kind);

struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Pixel&) const = default;
};

struct Node {
    double x = 0;  // the mean of its pixels' positions
    double y = 0;
    NodeKind kind = NodeKind::End;
    std::vector<Pixel> pixels;  // in raster order
    double length = 0;          // of the links inside the node (0 for one pixel)
};

struct Edge {
    std::int32_t from = 0;  // node indices, from <= to
    std::int32_t to = 0;
    double length = 0;  // 1 per straight step, sqrt(2) per diagonal step
    std::vector<Pixel> path;
};

// Nodes are numbered in raster order of their first pixel, loop nodes after
// all others; a node's index is its id. Edges are ordered by `from`, then
// `to`.
struct SkeletonGraph {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<Node> nodes;
    std::vector<Edge> edges;
};

SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton);

// How many edge ends each node has; a self-loop counts twice.
std::vector<std::int32_t> EdgeEnds(const SkeletonGraph& graph);

struct GraphCounts {
    std::int64_t ends = 0;
    std::int64_t junctions = 0;
    std::int64_t isolated = 0;
    std::int64_t loops = 0;
    std::int64_t edges = 0;
    double total_length = 0;  // every link once: the edges' and the nodes' lengths
};
GraphCounts CountGraph(const SkeletonGraph& graph);

// The length of a path of pixels, each a neighbour of the one before.
double PathLength(const std::vector<Pixel>& path);

}  // namespace FilterSpace::Analysis
