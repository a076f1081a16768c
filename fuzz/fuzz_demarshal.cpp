// Any bytes as the payload of a marshalled block. The target writes the
// payload size in front, so the block the reader sees is exactly S + 4 bytes
// long and every read beyond it is an out-of-bounds access.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "settings/xml_node.h"

namespace {

using FilterSpace::MarshalledBlock;
using FilterSpace::xml_node;

bool SameTree(const xml_node& a, const xml_node& b) {
    std::vector<std::pair<const xml_node*, const xml_node*>> pending{{&a, &b}};
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (x->name != y->name || x->attributes != y->attributes || x->value != y->value ||
            x->children.size() != y->children.size()) {
            return false;
        }
        for (std::size_t i = 0; i < x->children.size(); ++i) {
            if (x->children[i]->parent != x || y->children[i]->parent != y) return false;
            pending.emplace_back(x->children[i].get(), y->children[i].get());
        }
    }
    return true;
}

std::size_t CountNodes(const xml_node& top) {
    std::size_t count = 0;
    std::vector<const xml_node*> pending{&top};
    while (!pending.empty()) {
        const xml_node* node = pending.back();
        pending.pop_back();
        ++count;
        for (const auto& child : node->children) pending.push_back(child.get());
    }
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4) return 0;
    const auto payload = static_cast<std::int32_t>(size);
    const auto block = std::make_unique<std::uint8_t[]>(size + 4);
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload >> (8 * i));
    if (size > 0) std::memcpy(block.get() + 4, data, size);

    const xml_node tree(block.get());
    // A child is only started while a whole minimal record is unread.
    if (CountNodes(tree) > size / 16 + 1) std::abort();
    if (tree.parent != nullptr) std::abort();

    // Whatever was read marshals and reads back to the same tree.
    const MarshalledBlock again(tree.XML_Tree_Marshal());
    const xml_node back(again.get());
    if (!SameTree(tree, back)) std::abort();
    return 0;
}
