/*
 * Flattens the edges of a skeleton graph into rows and prints them as CSV, either from a finished
 * table or while the graph streams by. Both routes build a row with BranchOf and print it with
 * AppendRow, so they share one format. The streaming writer needs its calls in order: Begin, then
 * the nodes an edge refers to before that edge, then End.
 */
#include "analysis/branch_table.h"

#include <cmath>
#include <stdexcept>
#include <variant>

#include "analysis/graph_fields.h"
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
    struct Append {
        std::string& out;
        void operator()(std::int64_t v) const { AppendNumber(out, v); }
        void operator()(double v) const { AppendNumber(out, v); }
        void operator()(std::string_view name) const { out += name; }
        // std::visit needs an overload for every alternative of FieldValue, so a path is accepted
        // here and refused at run time.
        void operator()(std::span<const Pixel>) const {
            throw std::logic_error("a path has no form in a CSV cell");
        }
    };
    bool first = true;
    ForEachField(BranchFields(), b, with_widths, [&](std::string_view, const FieldValue& value) {
        if (!first) out += ',';
        first = false;
        std::visit(Append{out}, value);
    });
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
    // The half-pixel offset of the centres cancels out, so pixel coordinates serve directly: ends
    // (2, 3) and (5, 7) are 5 apart.
    b.euclidean_distance = std::hypot(static_cast<double>(b.to_end.x - b.from_end.x),
                                      static_cast<double>(b.to_end.y - b.from_end.y));
    if (width != nullptr) b.width = *width;
    return b;
}

}  // namespace

// Edge i takes its widths from widths->edges[i], so the two lists must run in parallel; without
// widths each branch keeps its default width.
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
    std::vector<std::string_view> columns;
    for (const BranchField& field : BranchFields())
        if (with_widths || !field.needs_widths) columns.push_back(field.name);
    return columns;
}

// The flag alone chooses the columns and is not checked against the branches, so the caller must
// pass true only for a table built with widths.
std::string BranchCsv(const std::vector<Branch>& branches, bool with_widths) {
    std::string out;
    AppendHeader(out, with_widths);
    for (const Branch& b : branches) AppendRow(out, b, with_widths);
    return out;
}

void BranchCsvWriter::Begin(std::int32_t, std::int32_t) {
    AppendHeader(buffer_, with_widths_);
}

// A node's position in kinds_ is the index by which edges name it, so nodes must arrive in index
// order.
void BranchCsvWriter::AddNode(const NodeView& node) {
    kinds_.push_back(node.kind);
}

void BranchCsvWriter::AddEdge(const EdgeView& e) {
    AppendRow(buffer_,
              BranchOf(next_id_++, e.from, e.to, kinds_[static_cast<std::size_t>(e.from)],
                       kinds_[static_cast<std::size_t>(e.to)], e.length, e.path, e.width),
              with_widths_);
    // Tested after a whole row, so the buffer can pass 65536 bytes by at most one row before it is
    // written out.
    if (buffer_.size() >= (1u << 16)) {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
    }
}

// Writes what is still below the threshold; without this call the last rows, or all of a small
// table, never reach the stream.
void BranchCsvWriter::End() {
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    buffer_.clear();
}

}  // namespace FilterSpace::Analysis
