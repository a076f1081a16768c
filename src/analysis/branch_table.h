#pragma once
// The skeleton graph as a table of branches, one row per edge, and that
// table as CSV:
//   id,from,to,from_kind,to_kind,length,euclidean_distance,
//   width_mean,width_min,width_max,from_x,from_y,to_x,to_y
// The columns are the branch fields of graph_fields.h, in its order; the
// width columns are there when the shape is known.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"

namespace FilterSpace::Analysis {

struct Branch {
    std::int64_t id = 0;  // the edge's index in the graph
    std::int32_t from = 0;
    std::int32_t to = 0;
    NodeKind from_kind = NodeKind::End;
    NodeKind to_kind = NodeKind::End;
    double length = 0;              // along the path
    double euclidean_distance = 0;  // in a straight line between its two ends
    EdgeWidth width;                // when the shape is known
    Pixel from_end;                 // the path's first pixel, of node `from`
    Pixel to_end;                   // its last pixel, of node `to`
};

// `widths`, when given, measured on `graph`.
std::vector<Branch> BranchTable(const SkeletonGraph& graph, const GraphWidths* widths);

// The column names (graph_fields.h), in order, without the width columns
// when `with_widths` is false.
std::vector<std::string_view> BranchColumns(bool with_widths);

// A header line and one line per branch; numbers in their shortest form
// that reads back exactly, lines ended by "\n".
std::string BranchCsv(const std::vector<Branch>& branches, bool with_widths);

// The same CSV written to `out` as the graph passes (the width columns from
// the views' widths, which a WidthSink in front supplies), holding one byte
// per node and a few kilobytes.
class BranchCsvWriter : public GraphSink {
  public:
    BranchCsvWriter(std::ostream& out, bool with_widths) : out_(out), with_widths_(with_widths) {}
    void Begin(std::int32_t width, std::int32_t height) override;
    void AddNode(const NodeView& node) override;
    void AddEdge(const EdgeView& edge) override;
    void End() override;

  private:
    std::ostream& out_;
    bool with_widths_;
    std::string buffer_;
    std::vector<NodeKind> kinds_;
    std::int64_t next_id_ = 0;
};

}  // namespace FilterSpace::Analysis
