#pragma once
// Shared pieces of the settings-creation tests: host trees, whole-tree
// listings for comparison, and the expected form of the pin the plug-in
// builds.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings/number_text.h"
#include "settings/utf8.h"
#include "settings/xml_node.h"
#include "support/host_tree.h"

namespace FilterSpace::plugin_test {

// A tree as indented lines "name [attributes] = value", one per node in
// document order: equal listings mean equal trees, and a failing comparison
// shows where they part.
inline void AppendListing(const xml_node& node, int depth, std::vector<std::string>& out) {
    out.push_back(std::string(static_cast<std::size_t>(depth) * 2, ' ') + ToUtf8(node.name) + " [" +
                  ToUtf8(node.attributes) + "] = " + ToUtf8(node.value));
    for (const auto& child : node.children) {
        AppendListing(*child, depth + 1, out);
    }
}
inline std::vector<std::string> Listing(const xml_node& node, int depth = 0) {
    std::vector<std::string> out;
    AppendListing(node, depth, out);
    return out;
}
inline std::vector<std::string> ListingOfBlock(const std::uint8_t* block) {
    const xml_node root(block);
    return Listing(root);
}

// The host's tree as the plug-in reads it.
inline std::vector<std::string> Listing(const host_tree::HostTree& tree) {
    return ListingOfBlock(tree.Marshal().get());
}

inline std::vector<std::string> Concat(std::vector<std::string> a,
                                       const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The root's listing without its children named `name` (and their subtrees).
inline std::vector<std::string> ListingWithout(const xml_node& root, std::u16string_view name) {
    std::vector<std::string> out = Listing(root, 0);
    out.resize(1);
    for (const auto& child : root.children) {
        if (child->name != name) {
            AppendListing(*child, 1, out);
        }
    }
    return out;
}

inline std::vector<std::string> ListingWithout(const host_tree::HostTree& tree,
                                               std::u16string_view name) {
    const xml_node root(tree.Marshal().get());
    return ListingWithout(root, name);
}

// The pin the plug-in appends for an output image of its own, at depth 1.
inline std::vector<std::string> NewOutputPinListing(std::int32_t width, std::int32_t height,
                                                    std::int32_t stride, std::intptr_t data) {
    auto n = [](std::int64_t v) { return std::to_string(v); };
    return {"  OutputImage0 [] = ",
            "    PinName [] = Output",
            "    Width [] = " + n(width),
            "    Height [] = " + n(height),
            "    Stride [] = " + n(stride),
            "    Packed [] = 1",
            "    Interleaved [] = 1",
            "    ChannelCount [] = 1",
            "    PixelSize [] = 1",
            "    Data [] = " + n(data),
            "    ChannelsBitAllocation [] = ",
            "      Channel0 [] = 1",
            "      ColorMap [] = AAAAAP///wA="};
}

inline const xml_node* Child(const xml_node& node, std::u16string_view name) {
    xml_node* child = nullptr;
    return node.XmlGetChildByName(child, name) ? child : nullptr;
}

// The address in the "Data" child of the root's child `pin`, 0 when absent.
inline std::intptr_t PinData(const xml_node& root, std::u16string_view pin) {
    const xml_node* node = Child(root, pin);
    std::intptr_t data = 0;
    if (node != nullptr) {
        node->XmlGetChildIntPtrValueByName(u"Data", data);
    }
    return data;
}

inline bool AnyNodeNamed(const xml_node& node, std::u16string_view name) {
    if (node.name == name) return true;
    for (const auto& child : node.children) {
        if (AnyNodeNamed(*child, name)) return true;
    }
    return false;
}

// A host's tree for one image: the input pin first, then host keys of its own
// (one with attribute text), the hooks, and whatever the test adds.
struct HostSetup {
    host_tree::HostImage input;
    host_tree::Hooks hooks;
    host_tree::HostTree tree;

    explicit HostSetup(std::int32_t width = 37, std::int32_t height = 11, std::int32_t stride = 8)
        : input(width, height, stride) {
        tree.AddPin(u"InputImage0", input.Pin());
        thin::TreeNode& note = tree.root().Add(u"HostNote", u"árvíztűrő");
        note.attributes = u"lang=\"hu\"";
        note.Add(u"Inner", u"kept");
        tree.SetHooks(hooks, 1);
    }
};

}  // namespace FilterSpace::plugin_test
