#pragma once
// The fields of the skeleton graph's nodes and edges and the columns of its
// branch table, each listed once, in the order they are written: the name,
// how it is read, and whether it needs the widths (then it is there only
// when the shape is known). The JSON writer (graph_json.h), the branch
// table's CSV (branch_table.h) and the Python module's dicts all walk these
// lists, so a field added to a list is in every one of them.

#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

#include "analysis/branch_table.h"
#include "analysis/skeleton_graph.h"

namespace FilterSpace::Analysis {

// What a field holds: a count or an index, a measure, a name (one of a
// fixed set, which text forms write without escapes), or a path of pixels.
using FieldValue = std::variant<std::int64_t, double, std::string_view, std::span<const Pixel>>;

template <class Item>
struct Field {
    std::string_view name;
    FieldValue (*read)(const Item&) = nullptr;
    bool needs_widths = false;
    // An attribute of the Python module's networkx view of the graph (whose
    // structure is the node ids and the edges' ends).
    bool networkx = false;
};

using NodeField = Field<NodeView>;
using EdgeField = Field<EdgeView>;
using BranchField = Field<Branch>;

std::span<const NodeField> NodeFields();
std::span<const EdgeField> EdgeFields();
std::span<const BranchField> BranchFields();

// Calls visit(name, value) for each field of `item` in order, leaving out
// the width fields unless `with_widths`.
template <class Item, class Visit>
void ForEachField(std::span<const Field<Item>> fields, const Item& item, bool with_widths,
                  Visit&& visit) {
    for (const Field<Item>& field : fields)
        if (with_widths || !field.needs_widths) visit(field.name, field.read(item));
}

// A node's and an edge's fields, with the widths when the view carries them.
template <class Visit>
void ForEachField(const NodeView& node, Visit&& visit) {
    ForEachField(NodeFields(), node, node.width != nullptr, visit);
}
template <class Visit>
void ForEachField(const EdgeView& edge, Visit&& visit) {
    ForEachField(EdgeFields(), edge, edge.width != nullptr, visit);
}

}  // namespace FilterSpace::Analysis
