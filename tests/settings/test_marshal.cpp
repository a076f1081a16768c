/*
 * Fixes the binary form of a settings tree in both directions against one hand-written block. One
 * test builds the tree and compares its bytes with the block, another reads the block and then
 * writes it again. A node is its name, attributes and value, each led by a 4-byte length in 16-bit
 * units, then a child count and the children in the same form; one 4-byte size precedes the whole.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "settings/xml_node.h"

namespace FilterSpace {
namespace {

// The block of a root with two children: "Width" = 8, and "Mask" holding "Data" = 0.
const std::vector<std::uint8_t> kWorkedExample = {
    0x5E, 0, 0, 0,                                      // S = 94
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                 // root name, attributes, value
    2, 0, 0, 0,                                         // 2 children
    5, 0, 0, 0, 'W', 0, 'i', 0, 'd', 0, 't', 0, 'h', 0, // "Width"
    0, 0, 0, 0,                                         // attributes
    1, 0, 0, 0, '8', 0,                                 // value "8"
    0, 0, 0, 0,                                         // no children
    4, 0, 0, 0, 'M', 0, 'a', 0, 's', 0, 'k', 0,         // "Mask"
    0, 0, 0, 0, 0, 0, 0, 0,                             // attributes, value
    1, 0, 0, 0,                                         // 1 child
    4, 0, 0, 0, 'D', 0, 'a', 0, 't', 0, 'a', 0,         // "Data"
    0, 0, 0, 0,                                         // attributes
    1, 0, 0, 0, '0', 0,                                 // value "0"
    0, 0, 0, 0,                                         // no children
};

// The size field does not count its own four bytes, hence the + 4: size 94 gives 98 bytes. The
// copy is made while block still holds the pointer.
std::vector<std::uint8_t> Marshal(const xml_node& node) {
    const MarshalledBlock block(node.XML_Tree_Marshal());
    return {block.get(), block.get() + node.DangerousGetSize() + 4};
}

TEST(Marshal, WorkedExampleIsWrittenByteForByte) {
    xml_node root(nullptr, u"", u"", u"");
    root.XmlSetChildValueByName(u"Width", 8);
    root.XmlAddTag(u"Mask")->XmlSetChildValueByName(u"Data", 0);

    EXPECT_EQ(root.DangerousGetSize(), 94);
    EXPECT_EQ(Marshal(root), kWorkedExample);
}

TEST(Marshal, WorkedExampleIsReadBackWithParents) {
    // The constructor gets a pointer and no length, so the extent has to come from the block
    // itself.
    const xml_node root(kWorkedExample.data());
    EXPECT_EQ(root.parent, nullptr);
    ASSERT_EQ(root.children.size(), 2u);
    const xml_node& width = *root.children[0];
    const xml_node& mask = *root.children[1];
    EXPECT_EQ(width.name, u"Width");
    EXPECT_EQ(width.value, u"8");
    EXPECT_EQ(width.parent, &root);
    EXPECT_TRUE(width.children.empty());
    EXPECT_EQ(mask.name, u"Mask");
    EXPECT_EQ(mask.value, u"");
    EXPECT_EQ(mask.parent, &root);
    ASSERT_EQ(mask.children.size(), 1u);
    EXPECT_EQ(mask.children[0]->name, u"Data");
    EXPECT_EQ(mask.children[0]->value, u"0");
    EXPECT_EQ(mask.children[0]->parent, &mask);
    EXPECT_EQ(Marshal(root), kWorkedExample);
}

TEST(Marshal, EmptyRootIsTwentyBytes) {
    const xml_node root(nullptr, u"", u"", u"");
    // Four bytes of size, three zero lengths and a zero child count make 20; the size excludes
    // itself, so it is 16, or 0x10.
    std::vector<std::uint8_t> expected(20, 0);
    expected[0] = 0x10;
    EXPECT_EQ(Marshal(root), expected);
}

}  // namespace
}  // namespace FilterSpace
