// Any bytes as the payload of a marshalled block. The target writes the
// payload size in front, so the block the reader sees is exactly S + 4 bytes
// long and every read beyond it is an out-of-bounds access.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "settings/xml_node.h"
#include "support/settings_tree_walk.h"

using FilterSpace::MarshalledBlock;
using FilterSpace::xml_node;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) - 4) return 0;
    const auto payload = static_cast<std::int32_t>(size);
    const auto block = std::make_unique<std::uint8_t[]>(size + 4);
    for (int i = 0; i < 4; ++i)
        block[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(payload >> (8 * i));
    if (size > 0) std::memcpy(block.get() + 4, data, size);

    const xml_node tree(block.get());
    // A child is only started while a whole minimal record is unread.
    if (settings_tree::CountNodes(tree) > size / 16 + 1) std::abort();
    if (tree.parent != nullptr) std::abort();

    // Whatever was read marshals and reads back to the same tree.
    const MarshalledBlock again(tree.XML_Tree_Marshal());
    const xml_node back(again.get());
    if (settings_tree::FirstDifference(tree, back)) std::abort();
    return 0;
}
