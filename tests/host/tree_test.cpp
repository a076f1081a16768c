// The host's copy of the settings tree and its marshalled form.

#include <gtest/gtest.h>

#include <cstring>

#include "host_tree.h"

using namespace thin;

namespace {

// Takes ints so the byte tables can mix hex values, zeros and character literals without a cast at
// each; a value above 255 would be cut to its low byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Add returns the child it made, so Data is hung under Mask while Width and Mask are siblings
// under the root.
TreeNode WidthAndMask() {
    TreeNode root;
    root.Add(u"Width", u"8");
    root.Add(u"Mask").Add(u"Data", u"0");
    return root;
}

// The block is five 32-bit fields: the size, three text lengths and the child count. The size
// leaves out its own four bytes, hence 0x10 for 20 bytes.
TEST(HostTree, EmptyRootIsTwentyBytes) {
    const auto block = Marshal(TreeNode{});
    std::vector<std::uint8_t> expected(20, 0);
    expected[0] = 0x10;
    EXPECT_EQ(block, expected);
}

// Lengths count UTF-16 units, not bytes: Width has length 5 but takes 10 bytes. The sizes add up
// as 20 for the root, 28 for Width, 24 for Mask and 26 for Data, 98 in total, and the first field
// holds 98 - 4 = 0x5E.
TEST(HostTree, MarshalsTheWidthAndMaskTreeByteForByte) {
    const auto expected = Bytes({
        0x5E, 0, 0,   0, 0,   0, 0,   0, 0, 0, 0, 0, 0, 0, 0,   0, 2,   0, 0, 0, 5, 0, 0, 0, 'W', 0,
        'i',  0, 'd', 0, 't', 0, 'h', 0, 0, 0, 0, 0, 1, 0, 0,   0, '8', 0, 0, 0, 0, 0, 4, 0, 0,   0,
        'M',  0, 'a', 0, 's', 0, 'k', 0, 0, 0, 0, 0, 0, 0, 0,   0, 1,   0, 0, 0, 4, 0, 0, 0, 'D', 0,
        'a',  0, 't', 0, 'a', 0, 0,   0, 0, 0, 1, 0, 0, 0, '0', 0, 0,   0, 0, 0,
    });
    ASSERT_EQ(expected.size(), 98u);
    EXPECT_EQ(Marshal(WidthAndMask()), expected);
}

TEST(HostTree, ReadsBackWhatItWrote) {
    TreeNode root = WidthAndMask();
    root.children[0].attributes = u"a=\"1\"";
    root.Add(u"Name", u"V\u00e9kony\u00edt\u00e1s");
    const auto block = Marshal(root);
    // Gets a bare pointer with no length, so the extent has to come from the size field at the
    // front of the block.
    const TreeNode back = DemarshalOwnedBlock(block.data());
    ASSERT_EQ(back.children.size(), 3u);
    EXPECT_EQ(back.children[0].name, u"Width");
    EXPECT_EQ(back.children[0].attributes, u"a=\"1\"");
    EXPECT_EQ(back.children[1].children.at(0).name, u"Data");
    EXPECT_EQ(back.children[2].value, u"V\u00e9kony\u00edt\u00e1s");
    // Marshalling the copy again compares the fields not checked one by one above.
    EXPECT_EQ(Marshal(back), block);
}

TEST(HostTree, RefusesBlocksThatDoNotHoldWhatTheySay) {
    const auto good = Marshal(WidthAndMask());
    // Cut short: every length from the header to one byte short.
    for (std::size_t n = 0; n < good.size(); ++n) {
        // The size field still says 94 while the span holds n bytes; below four bytes not even
        // that field is whole.
        EXPECT_THROW(Demarshal({good.data(), n}), TreeError) << n << " bytes";
    }
    // A child count far beyond the bytes there are.
    auto many = good;
    // Bytes 16 to 19 are the root's child count, low byte first, so this makes it 0x7FFFFFFF.
    many[16] = 0xFF;
    many[17] = 0xFF;
    many[18] = 0xFF;
    many[19] = 0x7F;
    EXPECT_THROW(Demarshal(many), TreeError);
    // A text longer than the block.
    auto long_name = good;
    // Byte 20 starts the first child's name length: 255 units would need 510 bytes in a block of
    // 98.
    long_name[20] = 0xFF;
    EXPECT_THROW(Demarshal(long_name), TreeError);
}

TEST(HostTree, RefusesHostileNesting) {
    TreeNode root;
    TreeNode* node = &root;
    // Each node gets a single child, so no later Add to the same parent can move the node the
    // pointer refers to.
    for (int i = 0; i < 200; ++i) node = &node->Add(u"N");
    EXPECT_THROW(Demarshal(Marshal(root)), TreeError);
}

TEST(HostTree, LookupsIgnoreLetterCaseAndTakeTheFirstMatch) {
    TreeNode root;
    root.Add(u"Width", u"1");
    root.Add(u"WIDTH", u"2");
    ASSERT_NE(root.Find(u"wIdTh"), nullptr);
    EXPECT_EQ(root.Find(u"width")->value, u"1");
    root.SetInt(u"width", 7);
    EXPECT_EQ(root.children[0].value, u"7");
    EXPECT_EQ(root.children[1].value, u"2");
    root.Set(u"Height", u"3");
    EXPECT_EQ(root.children.back().name, u"Height");
    // Takes out the first match, the child spelled Width that now holds 7, so the next lookup
    // finds the second one.
    EXPECT_TRUE(root.Remove(u"WIDTH"));
    EXPECT_EQ(root.Find(u"Width")->value, u"2");
}

// Blanks around the number and one sign are accepted; text that is no whole decimal number, or
// lies one past INT32_MAX, gives nullopt.
TEST(HostTree, NumberText) {
    struct Case {
        std::u16string text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {u"42", 42},
        {u" 42\t", 42},
        {u"+7", 7},
        {u"-2147483648", INT32_MIN},
        {u"2147483647", INT32_MAX},
        {u"2147483648", std::nullopt},
        {u"", std::nullopt},
        {u"1.5", std::nullopt},
        {u"0x10", std::nullopt},
        {u"+-1", std::nullopt},
        {u"--1", std::nullopt},
        {u"1 000", std::nullopt},
        {u"+", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseInt32(c.text), c.value) << ToUtf8(c.text);
}

TEST(HostTree, AddressesKeepTheirFullWidth) {
    int object = 0;
    TreeNode root;
    root.SetAddress(u"Data", &object);
    EXPECT_EQ(RequireAddress(root, u"Data"), reinterpret_cast<std::intptr_t>(&object));
    // This is the 32-bit pattern 0xC0000000 read as signed; it must come back negative, not as a
    // large positive address.
    root.Set(u"High", u"-1073741824");
    EXPECT_EQ(RequireAddress(root, u"High"), -1073741824);
    root.Set(u"Big", u"-9223372036854775808");
    EXPECT_EQ(RequireAddress(root, u"Big"), INTPTR_MIN);
    root.Set(u"Bad", u"12ab");
    EXPECT_THROW(RequireAddress(root, u"Bad"), TreeError);
    EXPECT_THROW(RequireInt(root, u"Missing"), TreeError);
}

TEST(HostTree, BitImagePinHasTheChildrenInOrder) {
    const std::uint8_t pixels[4] = {};
    // Twelve one-bit pixels need two bytes a row, so two rows fill the four bytes exactly.
    const TreeNode pin = MakeBitImagePin(u"Input", {12, 2, 2, pixels});
    std::vector<std::u16string> names;
    for (const auto& c : pin.children) names.push_back(c.name);
    const std::vector<std::u16string> expected = {
        u"PinName",     u"Width",        u"Height",    u"Stride", u"Packed",
        u"Interleaved", u"ChannelCount", u"PixelSize", u"Data",   u"ChannelsBitAllocation"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(pin.Find(u"ChannelsBitAllocation")->Find(u"Channel0")->value, u"1");
    const PinGeometry g = ReadPin(pin);
    EXPECT_EQ(g.width, 12);
    EXPECT_EQ(g.height, 2);
    EXPECT_EQ(g.stride, 2);
    // The pin carries the address of the caller's pixels, so the array must outlive its use.
    EXPECT_EQ(g.data, pixels);
}

}  // namespace
