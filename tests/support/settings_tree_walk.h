#pragma once
// Walks over settings trees without recursion, so that trees deeper than the
// stack allows can be checked: how many nodes a tree holds, and where two
// trees first differ. Used by the settings tests, the settings benchmark and
// the demarshalling fuzz target.

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "settings/xml_node.h"

namespace settings_tree {

inline std::size_t CountNodes(const FilterSpace::xml_node& top) {
    std::size_t count = 0;
    std::vector<const FilterSpace::xml_node*> pending{&top};
    while (!pending.empty()) {
        const FilterSpace::xml_node* node = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& child : node->children) pending.push_back(child.get());
    }
    return count;
}

// The first place, in the walk's order, where two subtrees differ: node
// number `node` (the tops are node 1) has another name, attributes, value or
// number of children, or, with `parent_link`, one of its children does not
// point back to it.
struct TreeDifference {
    std::size_t node = 0;
    bool parent_link = false;
};

// Compares names, attributes, values, child order and parent links; the
// tops' own parents are not compared.
inline std::optional<TreeDifference> FirstDifference(const FilterSpace::xml_node& a,
                                                     const FilterSpace::xml_node& b) {
    std::vector<std::pair<const FilterSpace::xml_node*, const FilterSpace::xml_node*>> pending{
        {&a, &b}};
    std::size_t visited = 0;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        ++visited;
        if (x->name != y->name || x->attributes != y->attributes || x->value != y->value ||
            x->children.size() != y->children.size()) {
            return TreeDifference{visited, false};
        }
        for (std::size_t i = 0; i < x->children.size(); ++i) {
            if (x->children[i]->parent != x || y->children[i]->parent != y) {
                return TreeDifference{visited, true};
            }
            pending.emplace_back(x->children[i].get(), y->children[i].get());
        }
    }
    return std::nullopt;
}

}  // namespace settings_tree
