#pragma once
// The skeleton graph as JSON:
//   {"width": W, "height": H,
//    "nodes": [{"id": 0, "x": 3, "y": 0, "kind": "end", "length": 0}, ...],
//    "edges": [{"from": 0, "to": 1, "length": 4.2426406871192848, "path": [[3, 0], ...]}, ...]}
// The fields of the nodes and edges are those of graph_fields.h, in its
// order. Numbers are written in their shortest form that reads back exactly.
// With the widths (widths.h), every node also has "width" and every edge
// "width_mean", "width_min" and "width_max", after the fields above.

#include <ostream>
#include <string>

#include "analysis/graph_fields.h"
#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {

// Writes the graph to `out` as it passes, holding a few kilobytes at most;
// the width fields when the views carry widths.
class JsonWriter : public GraphSink {
  public:
    explicit JsonWriter(std::ostream& out) : out_(out) {}
    void Begin(std::int32_t width, std::int32_t height) override;
    void AddNode(const NodeView& node) override;
    void AddEdge(const EdgeView& edge) override;
    void End() override;

  private:
    void EndNodes();
    void FlushIfFull();
    void AppendValue(const FieldValue& value);
    template <class View>
    void AppendObject(const View& view, bool& any_before);

    std::ostream& out_;
    std::string buffer_;
    bool any_node_ = false;
    bool nodes_ended_ = false;
    bool any_edge_ = false;
};

std::string GraphJson(const SkeletonGraph& graph, const GraphWidths* widths = nullptr);

}  // namespace FilterSpace::Analysis
