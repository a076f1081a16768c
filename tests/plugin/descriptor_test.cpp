// The descriptor queries, the template of supported formats and the
// do-nothing ImageFilter::FilterCore, through the C++ API.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin/image_filter.h"

namespace FilterSpace {
namespace {

// Checks what the filter tells a host about itself and that FilterCore leaves its arguments alone.
// For the supported formats, the expected tree is written out as a flat preorder list; the
// returned block is parsed, flattened in the same order and compared node by node. Further checks
// tie the block's declared length to the size of its tree and compare the bytes of two calls.
TEST(Descriptor, QueriesAnswerTheFilterIdentity) {
    EXPECT_EQ(ImageFilter::GetAPIVersion(), 1020000);
    EXPECT_EQ(ImageFilter::GetFilterVersion(), 1000000);
    EXPECT_FALSE(ImageFilter::CanLocalize());
    EXPECT_EQ(ImageFilter::GetFilterName(), u"Vékonyítás (Thinning, border, skeleton)");
    EXPECT_EQ(ImageFilter::GetFilterGroupName(), u"Morfológiai (bináris) szűrők");
    // The texts have static lifetime: the same object on every call.
    EXPECT_EQ(&ImageFilter::GetFilterName(), &ImageFilter::GetFilterName());
}

TEST(Descriptor, FilterCoreDoesNothingAndAnswersFalse) {
    // 16 rows of one byte each, matching the 8 x 16 image described below.
    std::vector<std::uint8_t> image(16, 0x5A);
    filtersettings f{};
    f.Width = 8;
    f.Height = 16;
    f.StrideIn = f.StrideOut = 1;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    // Input and output share one buffer, so a single comparison at the end covers writes through
    // either pointer.
    f.DataIn = f.DataOut = image.data();
    f.FilteringIterationsLimit = 3;
    // A non-zero entry in an otherwise zeroed table, so that clearing the table would be noticed.
    f.TransitionTable[7] = 9;
    const filtersettings before = f;
    struct Rect {
        std::int32_t sx, sy, sw, sh;
    };
    // An empty rectangle, the whole image, and one that starts left of the image with a negative
    // height: the answer does not depend on the area.
    for (const Rect r : {Rect{0, 0, 0, 0}, Rect{0, 0, 8, 16}, Rect{-5, 3, 100, -1}}) {
        EXPECT_FALSE(ImageFilter::FilterCore(&f, r.sx, r.sy, r.sw, r.sh));
    }
    EXPECT_FALSE(ImageFilter::FilterCore(nullptr, 0, 0, 0, 0));
    EXPECT_EQ(std::memcmp(&before, &f, sizeof f), 0);
    EXPECT_EQ(image, std::vector<std::uint8_t>(16, 0x5A));
}

// The template as the host must see it: preorder, depth, name, value; every
// attribute empty.
struct ExpectedNode {
    int depth;
    std::u16string name;
    std::u16string value;
};

// Twelve nodes per pin. Depth starts at 1 because pins are children of the root.
std::vector<ExpectedNode> PinTemplate(const std::u16string& node, const std::u16string& pin) {
    return {
        {1, node, u""},
        {2, u"PinName", pin},
        {2, u"Width", u"0"},
        {2, u"Height", u"0"},
        {2, u"Stride", u"0"},
        {2, u"Packed", u"1"},
        {2, u"Interleaved", u"1"},
        {2, u"ChannelCount", u"1"},
        {2, u"PixelSize", u"1"},
        {2, u"Data", u"0"},
        {2, u"ChannelsBitAllocation", u""},
        {3, u"Channel0", u"1"},
    };
}

// The root and two counts followed by two pins of twelve nodes give 27 nodes in all.
std::vector<ExpectedNode> SupportedFormatsTree() {
    std::vector<ExpectedNode> tree = {
        {0, u"", u""}, {1, u"InputImageCount", u"1"}, {1, u"OutputImageCount", u"1"}};
    for (const auto& pin :
         {PinTemplate(u"InputImage0", u"Input"), PinTemplate(u"OutputImage0", u"Output")}) {
        tree.insert(tree.end(), pin.begin(), pin.end());
    }
    return tree;
}

// Fills two parallel vectors in preorder and checks each child's parent link on the way. The
// pointers are borrowed, so the tree must outlive them.
void Flatten(const xml_node& node, int depth, std::vector<const xml_node*>& nodes,
             std::vector<int>& depths) {
    nodes.push_back(&node);
    depths.push_back(depth);
    for (const auto& child : node.children) {
        EXPECT_EQ(child->parent, &node);
        Flatten(*child, depth + 1, nodes, depths);
    }
}

// Reads the length as little-endian, without the four length bytes themselves: 10 01 00 00 in hex
// gives 16 + 256 = 272. The top byte is made unsigned first, so that shifting it by 24 cannot
// overflow an int.
std::int32_t DeclaredPayload(const std::uint8_t* block) {
    return static_cast<std::int32_t>(block[0] | block[1] << 8 | block[2] << 16 |
                                     static_cast<std::uint32_t>(block[3]) << 24);
}

TEST(SupportedFormats, BlockHoldsTheTemplateNodeByNode) {
    const MarshalledBlock block(ImageFilter::GetSupportedFormats());
    ASSERT_NE(block, nullptr);
    const xml_node root(block.get());
    EXPECT_EQ(root.parent, nullptr);
    std::vector<const xml_node*> nodes;
    std::vector<int> depths;
    Flatten(root, 0, nodes, depths);
    const auto expected = SupportedFormatsTree();
    // Has to be fatal, because the loop indexes both vectors by the expected size.
    ASSERT_EQ(nodes.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "node " << i);
        EXPECT_EQ(depths[i], expected[i].depth);
        EXPECT_EQ(nodes[i]->name, expected[i].name);
        EXPECT_EQ(nodes[i]->value, expected[i].value);
        EXPECT_EQ(nodes[i]->attributes, u"");
    }
    // The block is exactly as long as its tree: nothing after the records.
    EXPECT_EQ(DeclaredPayload(block.get()), root.DangerousGetSize());
}

TEST(SupportedFormats, EveryCallGivesANewBlockWithTheSameBytes) {
    const MarshalledBlock first(ImageFilter::GetSupportedFormats());
    const MarshalledBlock second(ImageFilter::GetSupportedFormats());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Both blocks are still held here, so different addresses mean separate allocations and not a
    // reused one.
    EXPECT_NE(first.get(), second.get());
    const std::int32_t size = DeclaredPayload(first.get());
    ASSERT_GT(size, 0);
    // Equal lengths are required before the comparison, which would otherwise read past the
    // shorter block.
    ASSERT_EQ(DeclaredPayload(second.get()), size);
    // The extra 4 brings the length field itself into the comparison.
    EXPECT_EQ(std::memcmp(first.get(), second.get(), static_cast<std::size_t>(size) + 4), 0);
}

}  // namespace
}  // namespace FilterSpace
