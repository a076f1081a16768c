// Image pins: reading a pin back key by key, writing a fresh pin, channel bit
// counts, the mask address and the output pin's stride and address.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/pins.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"

namespace FilterSpace {
namespace {

// Appends a child with empty attributes and its parent link set. The parent owns the node through
// a unique_ptr, so the returned pointer stays good while more siblings are added and dies when the
// parent drops its children.
xml_node* Add(xml_node& parent, std::u16string name, std::u16string value = u"") {
    parent.children.push_back(
        std::make_unique<xml_node>(&parent, std::move(name), std::u16string{}, std::move(value)));
    return parent.children.back().get();
}

// The order matters: it is that of GetOneImageSetting's output parameters, and a key's index plus
// 10 is the code returned when it is missing. PinWithout and the loops below rely on both, and on
// Data being last.
const std::array<std::u16string, 8> kPinKeys = {u"Width",     u"Height",      u"Stride",
                                                u"Packed",    u"Interleaved", u"ChannelCount",
                                                u"PixelSize", u"Data"};

// Values 1 to 7 for the integers and a recognisable address for "Data".
const std::intptr_t kPinAddress = 0x12345678;

// Builds a pin that lacks the key at missing_index; an index past the end, such as
// kPinKeys.size(), leaves nothing out. The integer values are index + 1, so Stride at index 2
// holds 3 and a value landing in the wrong parameter shows up.
std::unique_ptr<xml_node> PinWithout(std::size_t missing_index) {
    auto pin = std::make_unique<xml_node>(nullptr, u"InputImage0", u"", u"");
    for (std::size_t i = 0; i < kPinKeys.size(); ++i) {
        if (i == missing_index) {
            continue;
        }
        const bool is_data = i == 7;
        Add(*pin, kPinKeys[i],
            is_data ? FormatAddress(kPinAddress) : FormatInt32(static_cast<std::int32_t>(i + 1)));
    }
    return pin;
}

// The targets of one read, preset to values that no pin from PinWithout holds, so a test can tell
// a parameter that was written from one that was left alone. Use a fresh one for each read, or
// values from the read before would look like new ones.
struct PinOut {
    static constexpr std::int32_t kUnset = -999;
    std::array<std::int32_t, 7> ints{kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset};
    std::uint8_t* data = PointerFrom<std::uint8_t>(0x77);

    // Passes the members by reference in the order of kPinKeys, so they keep what was written even
    // when the read stops early or throws.
    std::int32_t Read(const xml_node* pin) {
        return ImagePins::GetOneImageSetting(pin, ints[0], ints[1], ints[2], ints[3], ints[4],
                                             ints[5], ints[6], data);
    }
};

// A null pin has a code of its own, 1, apart from the codes from 10 up for missing keys.
TEST(GetOneImageSetting, NullPinWritesNothing) {
    PinOut out;
    EXPECT_EQ(out.Read(nullptr), 1);
    for (std::int32_t v : out.ints) EXPECT_EQ(v, PinOut::kUnset);
    EXPECT_EQ(AddressOf(out.data), 0x77);
}

TEST(GetOneImageSetting, CompletePinReadsEveryKey) {
    // The size is one past the last index, so the pin is complete.
    auto pin = PinWithout(kPinKeys.size());
    PinOut out;
    ASSERT_EQ(out.Read(pin.get()), 0);
    for (std::size_t i = 0; i < out.ints.size(); ++i) {
        EXPECT_EQ(out.ints[i], static_cast<std::int32_t>(i + 1)) << i;
    }
    EXPECT_EQ(AddressOf(out.data), kPinAddress);
}

// Each missing key gives its own code; the keys before it are already
// written, those after it untouched.
TEST(GetOneImageSetting, MissingKeyStopsWithItsCode) {
    for (std::size_t missing = 0; missing < kPinKeys.size(); ++missing) {
        SCOPED_TRACE(std::string(kPinKeys[missing].begin(), kPinKeys[missing].end()));
        auto pin = PinWithout(missing);
        PinOut out;
        // With Stride missing, for example, the index is 2: the code is 12, Width and Height hold
        // 1 and 2, and the five integers from Stride on stay at -999.
        EXPECT_EQ(out.Read(pin.get()), static_cast<std::int32_t>(10 + missing));
        for (std::size_t i = 0; i < out.ints.size(); ++i) {
            const std::int32_t expected =
                i < missing ? static_cast<std::int32_t>(i + 1) : PinOut::kUnset;
            EXPECT_EQ(out.ints[i], expected) << "parameter " << i;
        }
        // Data is read last, so a missing key, whichever it is, leaves the address as it was.
        EXPECT_EQ(AddressOf(out.data), 0x77);
    }
}

TEST(GetOneImageSetting, FindsKeysInAnyOrderAndCase) {
    xml_node pin(nullptr, u"OutputImage0", u"", u"");
    // A key the reader does not ask for is never parsed, so text that is no number does not make
    // the read throw.
    Add(pin, u"Extra", u"not a number");
    Add(pin, u"DATA", u"4096");
    Add(pin, u"pixelsize", u"24");
    Add(pin, u"ChannelCount", u"3");
    Add(pin, u"INTERLEAVED", u"0");
    Add(pin, u"packed", u"1");
    Add(pin, u"Stride", u"300");
    Add(pin, u"height", u"20");
    Add(pin, u"Width", u"100");
    PinOut out;
    ASSERT_EQ(out.Read(&pin), 0);
    EXPECT_EQ(out.ints, (std::array<std::int32_t, 7>{100, 20, 300, 1, 0, 3, 24}));
    EXPECT_EQ(AddressOf(out.data), 4096);
}

// Width and Height go to the same variable. Each value is stored as soon as it is read, so 480
// replaces 640, and the missing Stride then ends the read with 12. A reader that stored its
// results only on success would leave size at 0.
TEST(GetOneImageSetting, SharedVariableKeepsTheLaterKey) {
    xml_node pin(nullptr, u"OutputImage0", u"", u"");
    Add(pin, u"Width", u"640");
    Add(pin, u"Height", u"480");
    std::int32_t size = 0;
    std::int32_t other = 0;
    std::uint8_t* data = nullptr;
    EXPECT_EQ(
        ImagePins::GetOneImageSetting(&pin, size, size, other, other, other, other, other, data),
        12);
    EXPECT_EQ(size, 480);
}

// Addresses carry the whole pointer-width pattern: beyond 32 bits, and the
// upper half of the address space as negative text.
TEST(GetOneImageSetting, AddressUsesPointerWidth) {
    // Zero and -1 are ordinary addresses here: neither is taken as a missing Data key. The last
    // entry needs more than 32 bits where pointers have them and falls back to a value that fits
    // where they do not.
    const std::vector<std::intptr_t> addresses = {
        0,
        1,
        -1,
        static_cast<std::intptr_t>(INTPTR_MIN),
        INTPTR_MAX,
        sizeof(std::intptr_t) > 4 ? static_cast<std::intptr_t>(std::int64_t{1} << 40) : 0x7FFF0000};
    for (std::intptr_t address : addresses) {
        auto pin = PinWithout(kPinKeys.size());
        xml_node* data = nullptr;
        // Sets data to the node inside the pin, so the assignment below changes what the pin
        // holds.
        ASSERT_TRUE(pin->XmlGetChildByName(data, u"Data"));
        data->value = FormatAddress(address);
        PinOut out;
        ASSERT_EQ(out.Read(pin.get()), 0);
        EXPECT_EQ(AddressOf(out.data), address);
    }
}

TEST(GetOneImageSetting, InvalidNumberThrowsAndKeepsTarget) {
    auto pin = PinWithout(kPinKeys.size());
    xml_node* stride = nullptr;
    ASSERT_TRUE(pin->XmlGetChildByName(stride, u"Stride"));
    // Digits followed by other text are refused as a whole; the read does not settle for 12.
    stride->value = u"12x";
    PinOut out;
    EXPECT_THROW(out.Read(pin.get()), ParseError);
    EXPECT_EQ(out.ints[0], 1);
    EXPECT_EQ(out.ints[1], 2);
    // Width and Height were read before the throw and keep their new values, while Stride's
    // parameter was not touched.
    EXPECT_EQ(out.ints[2], PinOut::kUnset);

    // Assigning a new pin destroys the old one, and the stride pointer from above dangles from
    // here on.
    pin = PinWithout(kPinKeys.size());
    xml_node* data = nullptr;
    ASSERT_TRUE(pin->XmlGetChildByName(data, u"Data"));
    // Addresses are decimal text, so a hexadecimal prefix is an error even though the digits would
    // make a valid address.
    data->value = u"0x1000";
    PinOut out2;
    EXPECT_THROW(out2.Read(pin.get()), ParseError);
    EXPECT_EQ(AddressOf(out2.data), 0x77);
}

// Only the children are written: the node's own name, value and attributes must survive, and so
// they are set to something recognisable first. ChannelsBitAllocation comes out empty; its Channel
// children are added by SetChannelsBitAllocation.
TEST(CreateImageSetting, WritesTenChildrenInOrder) {
    xml_node root(nullptr, u"", u"", u"");
    xml_node* pin = Add(root, u"OutputImage0", u"keep");
    pin->attributes = u"a=\"1\"";
    std::vector<std::uint8_t> pixels(16);
    ImagePins::CreateImageSetting(pin, u"Output", 10, 4, 2, 1, 1, 1, 1, pixels.data());

    const std::vector<std::pair<std::u16string, std::u16string>> expected = {
        {u"PinName", u"Output"},
        {u"Width", u"10"},
        {u"Height", u"4"},
        {u"Stride", u"2"},
        {u"Packed", u"1"},
        {u"Interleaved", u"1"},
        {u"ChannelCount", u"1"},
        {u"PixelSize", u"1"},
        {u"Data", FormatAddress(AddressOf(pixels.data()))},
        {u"ChannelsBitAllocation", u""}};
    ASSERT_EQ(pin->children.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const xml_node& child = *pin->children[i];
        EXPECT_EQ(child.name, expected[i].first) << i;
        EXPECT_EQ(child.value, expected[i].second) << i;
        EXPECT_TRUE(child.attributes.empty()) << i;
        EXPECT_TRUE(child.children.empty()) << i;
        EXPECT_EQ(child.parent, pin) << i;
    }
    EXPECT_EQ(pin->name, u"OutputImage0");
    EXPECT_EQ(pin->value, u"keep");
    EXPECT_EQ(pin->attributes, u"a=\"1\"");

    // Reading the fresh pin back ties writer and reader together: the names and number format of
    // one must suit the other.
    PinOut out;
    ASSERT_EQ(out.Read(pin), 0);
    EXPECT_EQ(out.data, pixels.data());
}

// The old children go with their subtrees before the new ones are added. Were they kept, two calls
// would leave more than ten nodes, and a lookup by name could meet the outdated Width first.
TEST(CreateImageSetting, ReplacesEarlierChildren) {
    xml_node pin(nullptr, u"InputImage0", u"", u"");
    xml_node* old = Add(pin, u"Width", u"1");
    Add(*old, u"Deep", u"x");
    Add(pin, u"Foreign", u"y");
    ImagePins::CreateImageSetting(&pin, u"Input", 3, 3, 1, 1, 1, 1, 1, nullptr);
    ImagePins::CreateImageSetting(&pin, u"Input", 5, 6, 1, 1, 1, 1, 1, nullptr);
    ASSERT_EQ(pin.children.size(), 10u);
    EXPECT_FALSE(pin.XmlIsChildExist(u"Foreign"));
    EXPECT_EQ(pin.XmlGetChildStringValueByName(u"Width"), u"5");
    // A null pixel pointer is written as the address 0, not left out, so the Data key is still
    // there.
    EXPECT_EQ(pin.XmlGetChildStringValueByName(u"Data"), u"0");

    // A null pin is ignored; the call has to return without a crash.
    ImagePins::CreateImageSetting(nullptr, u"Input", 5, 6, 1, 1, 1, 1, 1, nullptr);
}

// The child's name is Channel followed by the index in decimal. A second call for the same index
// changes the value in place, so the count stays at one.
TEST(SetChannelsBitAllocation, AppendsThenUpdates) {
    xml_node bits(nullptr, u"ChannelsBitAllocation", u"", u"");
    ImagePins::SetChannelsBitAllocation(&bits, 2, 8);
    ASSERT_EQ(bits.children.size(), 1u);
    EXPECT_EQ(bits.children[0]->name, u"Channel2");
    EXPECT_EQ(bits.children[0]->value, u"8");
    EXPECT_EQ(bits.children[0]->parent, &bits);

    ImagePins::SetChannelsBitAllocation(&bits, 2, 16);
    ASSERT_EQ(bits.children.size(), 1u);
    EXPECT_EQ(bits.children[0]->value, u"16");

    ImagePins::SetChannelsBitAllocation(&bits, 10, 1);
    // Channel1 must not be taken for the existing Channel10, and new children go at the end in
    // call order, not sorted by index. The negative count is written as given.
    ImagePins::SetChannelsBitAllocation(&bits, 1, -3);
    ASSERT_EQ(bits.children.size(), 3u);
    EXPECT_EQ(bits.children[1]->name, u"Channel10");
    EXPECT_EQ(bits.children[2]->name, u"Channel1");
    EXPECT_EQ(bits.children[2]->value, u"-3");

    ImagePins::SetChannelsBitAllocation(nullptr, 0, 1);
}

// An update changes the value and leaves the spelling of the name as it found it; a lookup that
// minded case would add a second child for channel 0.
TEST(SetChannelsBitAllocation, MatchesExistingChildIgnoringCase) {
    xml_node bits(nullptr, u"ChannelsBitAllocation", u"", u"");
    Add(bits, u"CHANNEL0", u"1");
    ImagePins::SetChannelsBitAllocation(&bits, 0, 8);
    ASSERT_EQ(bits.children.size(), 1u);
    EXPECT_EQ(bits.children[0]->name, u"CHANNEL0");
    EXPECT_EQ(bits.children[0]->value, u"8");
}

// The result and the pointer have to be read together. A null root gives false and leaves the
// pointer alone; no mask node gives true with null, since a mask is optional; a mask node without
// Data gives false with null; with Data the result is true and the pointer holds its address.
TEST(GetMaskPtr, Situations) {
    std::uint8_t* const sentinel = PointerFrom<std::uint8_t>(0x55);
    std::uint8_t* mask = sentinel;
    EXPECT_FALSE(ImagePins::GetMaskPtr(nullptr, mask));
    EXPECT_EQ(mask, sentinel);

    xml_node root(nullptr, u"", u"", u"");
    Add(root, u"InputImage0");
    // Reset before each call, so that a null seen afterwards was written by that call and is not
    // left from an earlier one.
    mask = sentinel;
    EXPECT_TRUE(ImagePins::GetMaskPtr(&root, mask));
    EXPECT_EQ(mask, nullptr);

    xml_node* mask_node = Add(root, u"mask");
    Add(*mask_node, u"Width", u"3");
    mask = sentinel;
    EXPECT_FALSE(ImagePins::GetMaskPtr(&root, mask));
    EXPECT_EQ(mask, nullptr);

    Add(*mask_node, u"Data", FormatAddress(-4096));
    mask = sentinel;
    EXPECT_TRUE(ImagePins::GetMaskPtr(&root, mask));
    EXPECT_EQ(AddressOf(mask), -4096);

    // Data was added last, so back() is that node. Its empty text is no number and throws, unlike
    // a Data node that is absent, which gives false.
    mask_node->children.back()->value = u"";
    EXPECT_THROW(ImagePins::GetMaskPtr(&root, mask), ParseError);
}

// A root with an output pin from which parts can be left out. The pointers stay null for nodes
// that were not made, and without a pin the stride and data flags have no effect, so tests must
// check a pointer before using it.
struct OutputPinTree {
    xml_node root{nullptr, u"", u"", u""};
    xml_node* pin = nullptr;
    xml_node* stride = nullptr;
    xml_node* data = nullptr;

    OutputPinTree(bool with_pin, bool with_stride, bool with_data) {
        Add(root, u"InputImage0");
        if (!with_pin) return;
        pin = Add(root, u"OutputImage0");
        Add(*pin, u"Width", u"8");
        if (with_stride) stride = Add(*pin, u"Stride", u"1");
        if (with_data) data = Add(*pin, u"Data", u"100");
    }
};

// The stride is written first, then the address. Without a Stride the call stops and Data keeps
// 100 although it is there; without Data the new stride of 64 has already been written. The target
// 0x4000 appears as decimal 16384.
TEST(UpdateDestinationPointer, StopsAtFirstMissingStep) {
    const auto* target = PointerFrom<const std::uint8_t>(0x4000);
    struct Case {
        const char* what;
        bool pin, stride, data;
        const char16_t* stride_after;
        const char16_t* data_after;
    };
    const Case cases[] = {
        {"no output pin", false, false, false, nullptr, nullptr},
        {"no stride", true, false, true, nullptr, u"100"},
        {"no data", true, true, false, u"64", nullptr},
        {"complete", true, true, true, u"64", u"16384"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OutputPinTree tree(c.pin, c.stride, c.data);
        const std::size_t children_before = tree.pin ? tree.pin->children.size() : 0;
        ImagePins::UpdateDestinationPointer(&tree.root, 64, target);
        if (tree.stride) {
            EXPECT_EQ(tree.stride->value, c.stride_after);
        }
        if (tree.data) {
            EXPECT_EQ(tree.data->value, c.data_after);
        }
        if (tree.pin) {
            // Missing nodes are not created: the update changes values and adds no children.
            EXPECT_EQ(tree.pin->children.size(), children_before);
        }
    }
    ImagePins::UpdateDestinationPointer(nullptr, 64, target);
}

TEST(UpdateDestinationPointer, WritesPointerWidthAddress) {
    OutputPinTree tree(true, true, true);
    std::vector<std::uint8_t> buffer(4);
    // A negative stride is written with its sign, neither refused nor made positive.
    ImagePins::UpdateDestinationPointer(&tree.root, -7, buffer.data());
    EXPECT_EQ(tree.stride->value, u"-7");
    EXPECT_EQ(tree.data->value, FormatAddress(AddressOf(buffer.data())));
}

}  // namespace
}  // namespace FilterSpace
