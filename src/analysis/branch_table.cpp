#include "analysis/branch_table.h"

#include <cmath>

#include "analysis/text_numbers.h"

namespace FilterSpace::Analysis {

using Detail::AppendNumber;

namespace {

void AppendHeader(std::string& out, bool with_widths) {
    const std::vector<std::string_view> columns = BranchColumns(with_widths);
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i != 0) out += ',';
        out += columns[i];
    }
    out += '\n';
}

void AppendRow(std::string& out, const Branch& b, bool with_widths) {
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

Branch BranchOf(std::int64_t id, std::int32_t from, std::int32_t to, NodeKind from_kind,
                NodeKind to_kind, double length, std::span<const Pixel> path,
                const EdgeWidth* width) {
    Branch b;
    b.id = id;
    b.from = from;
    b.to = to;
    b.from_kind = from_kind;
    b.to_kind = to_kind;
    b.length = length;
    if (!path.empty()) {
        b.from_end = path.front();
        b.to_end = path.back();
    }
    b.euclidean_distance = std::hypot(static_cast<double>(b.to_end.x - b.from_end.x),
                                      static_cast<double>(b.to_end.y - b.from_end.y));
    if (width != nullptr) b.width = *width;
    return b;
}

}  // namespace

std::vector<Branch> BranchTable(const SkeletonGraph& graph, const GraphWidths* widths) {
    std::vector<Branch> table;
    table.reserve(graph.edges.size());
    for (std::size_t i = 0; i < graph.edges.size(); ++i) {
        const Edge& e = graph.edges[i];
        table.push_back(BranchOf(static_cast<std::int64_t>(i), e.from, e.to,
                                 graph.nodes[static_cast<std::size_t>(e.from)].kind,
                                 graph.nodes[static_cast<std::size_t>(e.to)].kind, e.length, e.path,
                                 widths != nullptr ? &widths->edges[i] : nullptr));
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
    AppendHeader(out, with_widths);
    for (const Branch& b : branches) AppendRow(out, b, with_widths);
    return out;
}

void BranchCsvWriter::Begin(std::int32_t, std::int32_t) {
    AppendHeader(buffer_, with_widths_);
}

void BranchCsvWriter::AddNode(const NodeView& node) {
    kinds_.push_back(node.kind);
}

void BranchCsvWriter::AddEdge(const EdgeView& e) {
    AppendRow(buffer_,
              BranchOf(next_id_++, e.from, e.to, kinds_[static_cast<std::size_t>(e.from)],
                       kinds_[static_cast<std::size_t>(e.to)], e.length, e.path, e.width),
              with_widths_);
    if (buffer_.size() >= (1u << 16)) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

void BranchCsvWriter::End() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

}  // namespace FilterSpace::Analysis
