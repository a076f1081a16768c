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
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/skeleton.h"
#include "analysis/stop.h"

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

// How wide the shape is along an edge (widths.h measures it).
struct EdgeWidth {
    double mean = 0;  // of the widths at the edge's pixels
    double min = 0;
    double max = 0;
};

// Per edge, the widths at its path's pixels, leaving out the pixels of
// junctions at either end (a junction is wider than the lines that meet
// there) unless the path has no others; a self-loop's first pixel counts
// once. Per node, the largest width at its pixels: the width where the
// lines meet.
struct GraphWidths {
    std::vector<EdgeWidth> edges;  // in the graph's order of edges
    std::vector<double> nodes;     // in the graph's order of nodes
};

// The graph as it is made, one node and one edge at a time, for writers
// that stream it to a file without holding it: every node in id order, then
// every edge in the order above. The spans are valid during the call only.
struct NodeView {
    std::int32_t id = 0;
    double x = 0;
    double y = 0;
    NodeKind kind = NodeKind::End;
    double length = 0;           // of the links inside the node
    std::int32_t edge_ends = 0;  // a self-loop counts twice
    // The node's pixels from its first one in raster order outwards, each
    // linked to the one at its index in `tree_parent` (the first to itself):
    // links that join every pixel of the node.
    std::span<const Pixel> pixels;
    std::span<const std::uint32_t> tree_parent;
    const double* width = nullptr;  // when the shape is known (WidthSink)
};

struct EdgeView {
    std::int32_t from = 0;
    std::int32_t to = 0;
    double length = 0;
    std::span<const Pixel> path;
    const EdgeWidth* width = nullptr;  // when the shape is known (WidthSink)
};

class GraphSink {
  public:
    virtual ~GraphSink() = default;
    virtual void Begin(std::int32_t /*width*/, std::int32_t /*height*/) {}
    virtual void AddNode(const NodeView& node) = 0;
    virtual void AddEdge(const EdgeView& edge) = 0;
    virtual void End() {}
};

// Walks the graph of `skeleton` into `sink`. Besides the skeleton it holds
// three bit planes of the image's size, a few bytes per node pixel, 20 bytes
// per edge and the pixels of the largest node and the longest edge; every
// pixel is looked at a bounded number of times. Throws Stopped when `stop`
// says so.
void WalkSkeletonGraph(const Skeleton& skeleton, GraphSink& sink, StopPoll& stop);

// The whole graph in memory.
SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton);
SkeletonGraph BuildSkeletonGraph(const Skeleton& skeleton, StopPoll& stop);

// Passes a graph in memory to a sink as WalkSkeletonGraph would, with its
// widths when given (a node's tree links are left out: the spans of
// tree_parent are empty).
void ReplayGraph(const SkeletonGraph& graph, GraphSink& sink, const GraphWidths* widths = nullptr);

// Hands everything to each of several sinks in turn.
class SinkFanOut : public GraphSink {
  public:
    explicit SinkFanOut(std::vector<GraphSink*> sinks) : sinks_(std::move(sinks)) {}
    void Begin(std::int32_t width, std::int32_t height) override {
        for (GraphSink* s : sinks_) s->Begin(width, height);
    }
    void AddNode(const NodeView& node) override {
        for (GraphSink* s : sinks_) s->AddNode(node);
    }
    void AddEdge(const EdgeView& edge) override {
        for (GraphSink* s : sinks_) s->AddEdge(edge);
    }
    void End() override {
        for (GraphSink* s : sinks_) s->End();
    }

  private:
    std::vector<GraphSink*> sinks_;
};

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

// Counts what passes through: --stats' numbers.
class CountingSink : public GraphSink {
  public:
    void AddNode(const NodeView& node) override;
    void AddEdge(const EdgeView& edge) override;
    const GraphCounts& Counts() const { return counts_; }

  private:
    GraphCounts counts_;
};

// The length of a path of pixels, each a neighbour of the one before.
double PathLength(std::span<const Pixel> path);

}  // namespace FilterSpace::Analysis
