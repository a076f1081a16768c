#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "settings/xml_node.h"

namespace FilterSpace {
namespace {

// The block of a root with two children: "Width" = 8, and "Mask" holding "Data" = 0.
// clang-format off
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
// clang-format on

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
    std::vector<std::uint8_t> expected(20, 0);
    expected[0] = 0x10;
    EXPECT_EQ(Marshal(root), expected);
}

}  // namespace
}  // namespace FilterSpace

#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>

#include "tree_helpers.h"

namespace FilterSpace {
namespace {

using testing_support::AddChain;
using testing_support::ChainDepth;
using testing_support::CountNodes;
using testing_support::RandomTrees;
using testing_support::SameTree;

void PutInt(std::vector<std::uint8_t>& block, std::size_t offset, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        block[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

void AppendInt(std::vector<std::uint8_t>& block, std::int32_t value) {
    block.resize(block.size() + 4);
    PutInt(block, block.size() - 4, value);
}

// Reads `bytes` from a heap copy of exactly that size, so that a read past
// the end is caught by the address sanitizer.
std::unique_ptr<xml_node> ReadExact(const std::vector<std::uint8_t>& bytes) {
    const auto copy = std::make_unique<std::uint8_t[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    return std::make_unique<xml_node>(copy.get());
}

TEST(Marshal, DeMarshalReplacesTheNodesContent) {
    xml_node node(nullptr, u"old", u"a=1", u"v");
    node.XmlAddTag(u"Child");
    std::vector<std::uint8_t> empty_root(20, 0);
    empty_root[0] = 0x10;
    node.XML_Tree_DeMarshal(empty_root.data());
    EXPECT_TRUE(node.name.empty());
    EXPECT_TRUE(node.attributes.empty());
    EXPECT_TRUE(node.value.empty());
    EXPECT_TRUE(node.children.empty());

    node.XML_Tree_DeMarshal(kWorkedExample.data());
    EXPECT_TRUE(SameTree(node, xml_node(kWorkedExample.data())));
}

TEST(Marshal, NullBlockIsRejected) {
    const std::uint8_t* none = nullptr;
    EXPECT_THROW(xml_node{none}, std::invalid_argument);
    xml_node node(nullptr, u"keep", u"", u"");
    EXPECT_THROW(node.XML_Tree_DeMarshal(nullptr), std::invalid_argument);
    EXPECT_EQ(node.name, u"keep");
}

TEST(Marshal, HelpersAdvanceTheCursorByTheRecordSize) {
    const xml_node root(kWorkedExample.data());
    const xml_node& mask = *root.children[1];
    EXPECT_EQ(mask.DangerousGetSize(), 24 + 26);
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(mask.DangerousGetSize()));
    std::uint8_t* cursor = buffer.data();
    mask.XML_Tree_MarshalHelper(cursor);
    EXPECT_EQ(cursor, buffer.data() + buffer.size());
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), kWorkedExample.begin() + 48));

    xml_node copy(nullptr, u"", u"", u"");
    const std::uint8_t* source = buffer.data();
    std::int32_t unread = static_cast<std::int32_t>(buffer.size());
    copy.XML_Tree_DeMarshalHelper(source, unread);
    EXPECT_EQ(unread, 0);
    EXPECT_EQ(source, buffer.data() + buffer.size());
    EXPECT_TRUE(SameTree(copy, mask));
}

TEST(Marshal, RandomTreesRoundTrip) {
    RandomTrees random(20261222);
    for (int round = 0; round < 200; ++round) {
        xml_node tree(nullptr, u"", u"", u"");
        random.Fill(tree, {});  // any code units, surrogates and zeros included
        const MarshalledBlock block(tree.XML_Tree_Marshal());
        std::int32_t size = 0;
        std::memcpy(&size, block.get(), 4);
        ASSERT_EQ(size, tree.DangerousGetSize());
        const std::vector<std::uint8_t> bytes(block.get(), block.get() + size + 4);
        const auto back = ReadExact(bytes);
        ASSERT_TRUE(SameTree(*back, tree)) << "round " << round;
        EXPECT_EQ(back->parent, nullptr);
        EXPECT_EQ(Marshal(*back), bytes);
    }
}

// The worked example cut down to its first S bytes: the reader reads what
// those bytes hold and stops cleanly, whatever S is.
TEST(LyingBlocks, ShortPayloadSizesReadAPrefix) {
    struct Case {
        std::int32_t size;
        std::size_t nodes;  // nodes built, root included
    };
    const Case cases[] = {
        {std::numeric_limits<std::int32_t>::min(), 1},
        {-1, 1},
        {0, 1},
        {3, 1},
        {15, 1},
        {16, 1},
        {31, 1},
        {32, 2},
        {44, 2},
        {59, 2},
        {60, 3},
        {83, 3},
        {84, 4},
        {93, 4},
        {94, 4},
    };
    for (const auto& c : cases) {
        const std::size_t payload = c.size > 0 ? static_cast<std::size_t>(c.size) : 0;
        std::vector<std::uint8_t> bytes(
            kWorkedExample.begin(),
            kWorkedExample.begin() + 4 + static_cast<std::ptrdiff_t>(payload));
        PutInt(bytes, 0, c.size);
        const auto root = ReadExact(bytes);
        EXPECT_EQ(CountNodes(*root), c.nodes) << "S = " << c.size;
    }
    // S = 44 holds the root and all of "Width"; "Mask" is beyond S.
    std::vector<std::uint8_t> bytes = kWorkedExample;
    PutInt(bytes, 0, 44);
    const xml_node root(bytes.data());
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->name, u"Width");
    EXPECT_EQ(root.children[0]->value, u"8");
}

TEST(LyingBlocks, PayloadSizeBeyondTheTreeReadsOnlyTheTree) {
    std::vector<std::uint8_t> bytes = kWorkedExample;
    bytes.resize(bytes.size() + 48, 0);  // three more empty records after the tree
    PutInt(bytes, 0, 94 + 48);
    EXPECT_TRUE(SameTree(*ReadExact(bytes), xml_node(kWorkedExample.data())));

    PutInt(bytes, 16, 5);  // now the root claims them as children
    const auto root = ReadExact(bytes);
    ASSERT_EQ(root->children.size(), 5u);
    EXPECT_EQ(root->children[4]->parent, root.get());
    EXPECT_TRUE(root->children[4]->name.empty());
}

TEST(LyingBlocks, StringLengthsThatDoNotFitReadAsEmptyAndEndTheRead) {
    const std::int32_t lengths[] = {48, 1000, 0x40000000, 0x7FFFFFFF};
    for (const std::int32_t length : lengths) {
        std::vector<std::uint8_t> bytes = kWorkedExample;
        PutInt(bytes, 20, length);  // the name length of "Width"
        const auto root = ReadExact(bytes);
        ASSERT_EQ(root->children.size(), 1u) << length;
        const xml_node& child = *root->children[0];
        EXPECT_TRUE(child.name.empty());
        EXPECT_TRUE(child.attributes.empty());
        EXPECT_TRUE(child.value.empty());
        EXPECT_TRUE(child.children.empty());
    }
    // The string primitive leaves no unread bytes.
    std::vector<std::uint8_t> record(kWorkedExample.begin() + 20, kWorkedExample.end());
    PutInt(record, 0, 1000);
    xml_node node(nullptr, u"", u"", u"");
    const std::uint8_t* source = record.data();
    std::int32_t unread = static_cast<std::int32_t>(record.size());
    node.XML_Tree_DeMarshalHelper(source, unread);
    EXPECT_EQ(unread, 0);
}

TEST(LyingBlocks, NegativeStringLengthsReadAsEmptyAndConsumeNothingMore) {
    for (const std::int32_t length : {-1, -5, std::numeric_limits<std::int32_t>::min()}) {
        std::vector<std::uint8_t> bytes;
        AppendInt(bytes, 0);       // S, set below
        AppendInt(bytes, length);  // name
        AppendInt(bytes, 1);       // attributes: "A"
        bytes.push_back('A');
        bytes.push_back(0);
        AppendInt(bytes, 0);  // value
        AppendInt(bytes, 0);  // no children
        PutInt(bytes, 0, static_cast<std::int32_t>(bytes.size() - 4));
        const auto root = ReadExact(bytes);
        EXPECT_TRUE(root->name.empty());
        EXPECT_EQ(root->attributes, u"A");
        EXPECT_TRUE(root->value.empty());
        EXPECT_TRUE(root->children.empty());
    }
}

TEST(LyingBlocks, ChildCountsAreBoundedByTheBytes) {
    // A root claiming 2^31 - 1 children, followed by 1000 empty records
    // (16 zero bytes each) and 15 bytes too few for another one.
    std::vector<std::uint8_t> bytes(4 + 16 + 16 * 1000 + 15, 0);
    PutInt(bytes, 0, static_cast<std::int32_t>(bytes.size() - 4));
    PutInt(bytes, 16, std::numeric_limits<std::int32_t>::max());
    const auto root = ReadExact(bytes);
    EXPECT_EQ(root->children.size(), 1000u);

    // The worked example with its root claiming 2^31 - 1 children.
    std::vector<std::uint8_t> example = kWorkedExample;
    PutInt(example, 16, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(ReadExact(example)->children.size(), 2u);

    // A negative child count gives no children; the bytes after stay unread.
    PutInt(example, 16, -3);
    EXPECT_TRUE(ReadExact(example)->children.empty());
}

TEST(LyingBlocks, EveryHugeCountInADeepBlockStaysBounded) {
    // Every record claims 2^31 - 1 children; the bytes allow a chain of 4096.
    const std::size_t levels = 4096;
    std::vector<std::uint8_t> bytes(4 + 16 * levels, 0);
    PutInt(bytes, 0, static_cast<std::int32_t>(16 * levels));
    for (std::size_t i = 0; i < levels; ++i)
        PutInt(bytes, 4 + 16 * i + 12, std::numeric_limits<std::int32_t>::max());
    const auto root = ReadExact(bytes);
    EXPECT_EQ(CountNodes(*root), levels);
    EXPECT_EQ(ChainDepth(*root), levels - 1);
    // No level keeps room for the children it only claimed: the memory stays
    // proportional to the nodes built, not to depth times block size.
    std::size_t capacity = 0;
    for (const xml_node* node = root.get(); node != nullptr;
         node = node->children.empty() ? nullptr : node->children.front().get()) {
        capacity += node->children.capacity();
    }
    EXPECT_LE(capacity, 2 * levels);
}

// A million levels, the depth that a 16 MiB block can describe: sizing,
// writing, reading and releasing must all work without deep recursion.
TEST(DeepTrees, AMillionLevelsMarshalAndReadBack) {
    const std::size_t levels = 1'000'000;
    auto top = std::make_unique<xml_node>(nullptr, u"top", u"", u"");
    xml_node* deepest = AddChain(*top, levels, u"n");
    deepest->value = u"bottom";
    const std::int32_t size = top->DangerousGetSize();
    EXPECT_EQ(size, 16 + 6 + static_cast<std::int32_t>(levels) * 18 + 12);

    const MarshalledBlock block(top->XML_Tree_Marshal());
    const xml_node back(block.get());
    EXPECT_EQ(ChainDepth(back), levels);
    EXPECT_TRUE(SameTree(back, *top));
    top.reset();  // releases the original chain
}

}  // namespace
}  // namespace FilterSpace
