#include "analysis/graph_json.h"

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {

using Detail::AppendNumber;

std::string GraphJson(const SkeletonGraph& graph, const GraphWidths* widths) {
    std::string out;
    out.reserve(64 + graph.nodes.size() * 48 + graph.edges.size() * 64);
    out += "{\"width\": ";
    AppendNumber(out, graph.width);
    out += ", \"height\": ";
    AppendNumber(out, graph.height);
    out += ",\n \"nodes\": [";
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const Node& n = graph.nodes[i];
        out += i == 0 ? "\n  {\"id\": " : ",\n  {\"id\": ";
        AppendNumber(out, static_cast<std::int64_t>(i));
        out += ", \"x\": ";
        AppendNumber(out, n.x);
        out += ", \"y\": ";
        AppendNumber(out, n.y);
        out += ", \"kind\": \"";
        out += NodeKindName(n.kind);
        out += "\", \"length\": ";
        AppendNumber(out, n.length);
        if (widths != nullptr) {
            out += ", \"width\": ";
            AppendNumber(out, widths->nodes[i]);
        }
        out += '}';
    }
    out += graph.nodes.empty() ? "],\n \"edges\": [" : "\n ],\n \"edges\": [";
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const Edge& e = graph.edges[i];
        out += i == 0 ? "\n  {\"from\": " : ",\n  {\"from\": ";
        AppendNumber(out, e.from);
        out += ", \"to\": ";
        AppendNumber(out, e.to);
        out += ", \"length\": ";
        AppendNumber(out, e.length);
        out += ", \"path\": [";
        for (std::size_t k = 0; k < e.path.size(); ++k) {
            out += k == 0 ? "[" : ", [";
            AppendNumber(out, e.path[k].x);
            out += ", ";
            AppendNumber(out, e.path[k].y);
            out += ']';
        }
        out += ']';
        if (widths != nullptr) {
            const EdgeWidth& w = widths->edges[i];
            out += ", \"width_mean\": ";
            AppendNumber(out, w.mean);
            out += ", \"width_min\": ";
            AppendNumber(out, w.min);
            out += ", \"width_max\": ";
            AppendNumber(out, w.max);
        }
        out += '}';
    }
    out += graph.edges.empty() ? "]}\n" : "\n ]}\n";
    return out;
}

}  // namespace FilterSpace::Analysis
