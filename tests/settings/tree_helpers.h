#pragma once
// Helpers shared by the settings tests: structural comparison of trees and a
// generator of random trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "settings/xml_node.h"
#include "support/settings_tree_walk.h"

namespace FilterSpace::testing_support {

using settings_tree::CountNodes;

// Compares names, attributes, values, child order and parent links of two
// subtrees without recursion; the tops' own parents are not compared.
inline ::testing::AssertionResult SameTree(const xml_node& a, const xml_node& b) {
    const auto difference = settings_tree::FirstDifference(a, b);
    if (!difference) return ::testing::AssertionSuccess();
    if (difference->parent_link) {
        return ::testing::AssertionFailure() << "wrong parent link below node " << difference->node;
    }
    return ::testing::AssertionFailure() << "trees differ at node " << difference->node;
}

// Builds a chain of `levels` nodes below `top`, each the only child of the
// one above, and returns the deepest.
inline xml_node* AddChain(xml_node& top, std::size_t levels, std::u16string_view name) {
    xml_node* node = &top;
    for (std::size_t i = 0; i < levels; ++i) node = node->XmlAddTag(name);
    return node;
}

inline std::size_t ChainDepth(const xml_node& top) {
    std::size_t depth = 0;
    const xml_node* node = &top;
    while (!node->children.empty()) {
        node = node->children.front().get();
        ++depth;
    }
    return depth;
}

// Random trees. `alphabet` is what strings are drawn from; an empty alphabet
// means any UTF-16 code unit.
class RandomTrees {
  public:
    explicit RandomTrees(std::uint32_t seed) : rng_(seed) {}

    std::u16string String(std::u16string_view alphabet, std::size_t min_length,
                          std::size_t max_length) {
        std::uniform_int_distribution<std::size_t> length(min_length, max_length);
        std::u16string s(length(rng_), u'\0');
        for (auto& unit : s) {
            if (alphabet.empty()) {
                unit =
                    static_cast<char16_t>(std::uniform_int_distribution<unsigned>(0, 0xFFFF)(rng_));
            } else {
                unit = alphabet[std::uniform_int_distribution<std::size_t>(
                    0, alphabet.size() - 1)(rng_)];
            }
        }
        return s;
    }

    struct Shape {
        std::size_t max_nodes = 60;
        std::size_t max_children = 4;
        std::u16string name_alphabet;
        std::u16string attribute_alphabet;
        std::u16string value_alphabet;
        std::size_t min_name = 0;
    };

    // Fills `top` (name, attributes and value included) with a random subtree.
    void Fill(xml_node& top, const Shape& shape) {
        std::size_t budget = std::uniform_int_distribution<std::size_t>(1, shape.max_nodes)(rng_);
        std::vector<xml_node*> open{&top};
        Decorate(top, shape);
        --budget;
        while (budget > 0 && !open.empty()) {
            const std::size_t pick =
                std::uniform_int_distribution<std::size_t>(0, open.size() - 1)(rng_);
            xml_node* parent = open[pick];
            const std::size_t count = std::min(
                budget, std::uniform_int_distribution<std::size_t>(0, shape.max_children)(rng_));
            for (std::size_t i = 0; i < count; ++i) {
                xml_node* child = parent->XmlAddTag(u"");
                Decorate(*child, shape);
                open.push_back(child);
            }
            budget -= count;
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(pick));
        }
    }

  private:
    void Decorate(xml_node& node, const Shape& shape) {
        node.name = String(shape.name_alphabet, shape.min_name, 8);
        node.attributes = String(shape.attribute_alphabet, 0, 8);
        node.value = String(shape.value_alphabet, 0, 8);
    }

    std::mt19937 rng_;
};

}  // namespace FilterSpace::testing_support
