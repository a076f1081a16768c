#include "analysis/branch_table.h"

#include <cmath>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {

using Detail::AppendNumber;

std::vector<Branch> BranchTable(const SkeletonGraph& graph, const GraphWidths* widths) {
    std::vector<Branch> table;
    table.reserve(graph.edges.size());
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const Edge& e = graph.edges[i];
        Branch b;
        b.id = static_cast<std::int64_t>(i);
        b.from = e.from;
        b.to = e.to;
        b.from_kind = graph.nodes[static_cast<std::size_t>(e.from)].kind;
        b.to_kind = graph.nodes[static_cast<std::size_t>(e.to)].kind;
        b.length = e.length;
        if (!e.path.empty()) {
            b.from_end = e.path.front();
            b.to_end = e.path.back();
        }
        b.euclidean_distance = std::hypot(static_cast<double>(b.to_end.x - b.from_end.x),
                                          static_cast<double>(b.to_end.y - b.from_end.y));
        if (widths != nullptr) b.width = widths->edges[i];
        table.push_back(b);
    }
    return table;
}

std::vector<std::string_view> BranchColumns(bool with_widths) {
    std::vector<std::string_view> columns = {
        "id", "from", "to", "from_kind", "to_kind", "length", "euclidean_distance"};
    if (with_widths) columns.insert(columns.end(), {"width_mean", "width_min", "width_max"});
    columns.insert(columns.end(), {"from_x", "from_y", "to_x", "to_y"});
    return columns;
}

std::string BranchCsv(const std::vector<Branch>& branches, bool with_widths) {
    std::string out;
    const std::vector<std::string_view> columns = BranchColumns(with_widths);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) out += ',';
        out += columns[i];
    }
    out += '\n';
    for (const Branch& b : branches) {
        AppendNumber(out, b.id);
        out += ',';
        AppendNumber(out, b.from);
        out += ',';
        AppendNumber(out, b.to);
        out += ',';
        out += NodeKindName(b.from_kind);
        out += ',';
        out += NodeKindName(b.to_kind);
        out += ',';
        AppendNumber(out, b.length);
        out += ',';
        AppendNumber(out, b.euclidean_distance);
        if (with_widths) {
            for (const double w : {b.width.mean, b.width.min, b.width.max}) {
                out += ',';
                AppendNumber(out, w);
            }
        }
        for (const std::int32_t v : {b.from_end.x, b.from_end.y, b.to_end.x, b.to_end.y}) {
            out += ',';
            AppendNumber(out, v);
        }
        out += '\n';
    }
    return out;
}

}  // namespace FilterSpace::Analysis
