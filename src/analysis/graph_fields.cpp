/*
 * Defines the three field tables behind NodeFields, EdgeFields and BranchFields. Each entry pairs
 * a name with a captureless lambda, stored as a plain function pointer, that turns one member of
 * the item into a FieldValue. Fields that edges and branch rows have in common are written once as
 * templates and instantiated for both types. Array order is output order, so moving an entry
 * changes what every walker of the lists produces.
 */
#include "analysis/graph_fields.h"

namespace FilterSpace::Analysis {

namespace {

// Widens an integer member of whatever size to std::int64_t, so that the variant holds its integer
// alternative and not double.
FieldValue Count(std::int64_t value) {
    return value;
}

// An edge and its row of the branch table share these fields; they read
// alike from either.
const EdgeWidth& WidthOf(const EdgeView& edge) {
    // An edge view holds a pointer, which is null when the widths are not known, so this may run
    // only after the needs_widths check that ForEachField makes.
    return *edge.width;
}
// A branch holds its widths by value, so there is no null case here; needs_widths still decides
// whether the columns appear.
const EdgeWidth& WidthOf(const Branch& branch) {
    return branch.width;
}

template <class Item>
constexpr Field<Item> kFrom{.name = "from", .read = [](const Item& e) { return Count(e.from); }};
template <class Item>
constexpr Field<Item> kTo{.name = "to", .read = [](const Item& e) { return Count(e.to); }};
template <class Item>
constexpr Field<Item> kLength{
    .name = "length", .read = [](const Item& e) { return FieldValue(e.length); }, .networkx = true};
// Overload resolution on WidthOf picks the pointer or the value form for Item, which lets one
// definition serve both tables.
template <class Item>
constexpr Field<Item> kWidthMean{.name = "width_mean",
                                 .read = [](const Item& e) { return FieldValue(WidthOf(e).mean); },
                                 .needs_widths = true};
template <class Item>
constexpr Field<Item> kWidthMin{.name = "width_min",
                                .read = [](const Item& e) { return FieldValue(WidthOf(e).min); },
                                .needs_widths = true};
template <class Item>
constexpr Field<Item> kWidthMax{.name = "width_max",
                                .read = [](const Item& e) { return FieldValue(WidthOf(e).max); },
                                .needs_widths = true};

// The width comes last, so leaving it out does not disturb the fields before it. Its reader
// dereferences n.width and relies on the same check as the edge widths.
constexpr NodeField kNodeFields[] = {
    {.name = "id", .read = [](const NodeView& n) { return Count(n.id); }},
    {.name = "x", .read = [](const NodeView& n) { return FieldValue(n.x); }, .networkx = true},
    {.name = "y", .read = [](const NodeView& n) { return FieldValue(n.y); }, .networkx = true},
    {.name = "kind",
     .read = [](const NodeView& n) { return FieldValue(NodeKindName(n.kind)); },
     .networkx = true},
    {.name = "length", .read = [](const NodeView& n) { return FieldValue(n.length); }},
    {.name = "width",
     .read = [](const NodeView& n) { return FieldValue(*n.width); },
     .needs_widths = true},
};

constexpr EdgeField kEdgeFields[] = {
    kFrom<EdgeView>,
    kTo<EdgeView>,
    kLength<EdgeView>,
    {.name = "path",
     .read = [](const EdgeView& e) { return FieldValue(e.path); },
     .networkx = true},
    kWidthMean<EdgeView>,
    kWidthMin<EdgeView>,
    kWidthMax<EdgeView>,
};

// The width columns sit in the middle here: without widths, from_x directly follows
// euclidean_distance, so a column's position depends on whether widths are written.
constexpr BranchField kBranchFields[] = {
    {.name = "id", .read = [](const Branch& b) { return Count(b.id); }},
    kFrom<Branch>,
    kTo<Branch>,
    {.name = "from_kind",
     .read = [](const Branch& b) { return FieldValue(NodeKindName(b.from_kind)); }},
    {.name = "to_kind",
     .read = [](const Branch& b) { return FieldValue(NodeKindName(b.to_kind)); }},
    kLength<Branch>,
    {.name = "euclidean_distance",
     .read = [](const Branch& b) { return FieldValue(b.euclidean_distance); }},
    kWidthMean<Branch>,
    kWidthMin<Branch>,
    kWidthMax<Branch>,
    {.name = "from_x", .read = [](const Branch& b) { return Count(b.from_end.x); }},
    {.name = "from_y", .read = [](const Branch& b) { return Count(b.from_end.y); }},
    {.name = "to_x", .read = [](const Branch& b) { return Count(b.to_end.x); }},
    {.name = "to_y", .read = [](const Branch& b) { return Count(b.to_end.y); }},
};

}  // namespace

// The span points into a constant array of static storage duration, so callers may keep it for the
// life of the program.
std::span<const NodeField> NodeFields() {
    return kNodeFields;
}
std::span<const EdgeField> EdgeFields() {
    return kEdgeFields;
}
std::span<const BranchField> BranchFields() {
    return kBranchFields;
}

}  // namespace FilterSpace::Analysis
