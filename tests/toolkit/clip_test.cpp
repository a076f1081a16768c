// Clipping a rectangle of the input image into the output image, from a
// settings record and from a settings tree. Every image is an exact-size heap
// buffer, so the sanitizer build catches any byte read or written outside.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/filtersettings.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "toolkit/image_toolkit.h"

namespace FilterSpace {
namespace {

constexpr std::uint8_t kUntouched = 0xEE;

struct TestImage {
    std::int32_t width, height, stride, bytes_per_pixel;
    std::vector<std::uint8_t> bytes;  // exactly height x stride

    TestImage(std::int32_t w, std::int32_t h, std::int32_t s, std::int32_t b, bool pattern)
        : width(w),
          height(h),
          stride(s),
          bytes_per_pixel(b),
          bytes(static_cast<std::size_t>(h) * static_cast<std::size_t>(s), kUntouched) {
        if (pattern) {
            for (std::size_t i = 0; i < bytes.size(); ++i) {
                bytes[i] = static_cast<std::uint8_t>(i % 251);  // never kUntouched
            }
        }
    }
    std::uint8_t* data() { return bytes.empty() ? nullptr : bytes.data(); }
};

struct Rect {
    std::int32_t x, y, w, h;  // pixels of the input; w or h 0: nothing copied
};

// The output holds rows 0..h-1 of B x w bytes from the input rectangle and
// kUntouched everywhere else.
std::vector<std::uint8_t> Expected(const TestImage& in, const TestImage& out, Rect r) {
    std::vector<std::uint8_t> expected(out.bytes.size(), kUntouched);
    const std::int32_t b = in.bytes_per_pixel;
    for (std::int32_t row = 0; row < r.h; ++row) {
        for (std::int32_t k = 0; k < b * r.w; ++k) {
            expected[static_cast<std::size_t>(row * out.stride + k)] =
                in.bytes[static_cast<std::size_t>((r.y + row) * in.stride + b * r.x + k)];
        }
    }
    return expected;
}

constexpr Rect kNothing{0, 0, 0, 0};

filtersettings RecordFor(TestImage& in, TestImage& out) {
    filtersettings f{};
    f.Width = in.width;
    f.Height = in.height;
    f.StrideIn = in.stride;
    f.StrideOut = out.stride;
    f.ChannelCountIn = in.bytes_per_pixel;
    f.ChannelCountOut = out.bytes_per_pixel;
    f.PixelSizeIn = 8 * in.bytes_per_pixel;
    f.PixelSizeOut = 8 * out.bytes_per_pixel;
    f.DataIn = in.data();
    f.DataOut = out.data();
    return f;
}

struct ClipCase {
    const char* what;
    std::int32_t sx, sy, sw, sh;
    Rect expected;
};

// A 6 x 5 image; W = 6, H = 5.
const ClipCase kRectangleCases[] = {
    {"inside", 1, 1, 3, 2, {1, 1, 3, 2}},
    {"negative sx starts at column 0", -5, 0, 2, 2, {0, 0, 2, 2}},
    {"negative sy starts at row 0", 2, -2, 2, 2, {2, 0, 2, 2}},
    {"sx beyond the width starts at the last column", 9, 1, 2, 1, {5, 1, 1, 1}},
    {"sy beyond the height starts at the last row", 0, 7, 0, 3, {0, 4, 6, 1}},
    {"zero sizes copy whole rows", 0, 0, 0, 0, {0, 0, 6, 5}},
    {"zero width from a later column runs to the edge", 2, 1, 0, 2, {2, 1, 4, 2}},
    {"zero height from a later row runs to the edge", 1, 3, 2, 0, {1, 3, 2, 2}},
    {"width reaching the edge exactly", 1, 0, 5, 1, {1, 0, 5, 1}},
    {"width past the edge is cut", 1, 0, 10, 1, {1, 0, 5, 1}},
    {"huge sizes do not overflow", 3, 2, INT32_MAX, INT32_MAX, {3, 2, 3, 3}},
    {"negative width copies nothing", 0, 0, -1, 2, kNothing},
    {"negative height copies nothing", 0, 0, 2, -3, kNothing},
};

TEST(ClipImageRecord, Rectangles) {
    for (std::int32_t b : {1, 3}) {
        for (const ClipCase& c : kRectangleCases) {
            SCOPED_TRACE(std::string(c.what) + ", bytes per pixel " + std::to_string(b));
            TestImage in(6, 5, 6 * b + 1, b, true);
            TestImage out(6, 5, 6 * b + 2, b, false);
            const filtersettings f = RecordFor(in, out);
            ImageToolkit::ClipImage(&f, c.sx, c.sy, c.sw, c.sh);
            EXPECT_EQ(out.bytes, Expected(in, out, c.expected));
        }
    }
}

TEST(ClipImageRecord, CopiesNothing) {
    struct Case {
        const char* what;
        std::int32_t width, height, in_stride, out_stride, pixel_size_out;
        bool null_in, null_out;
    };
    const Case cases[] = {
        {"pixel sizes differ", 4, 3, 4, 4, 24, false, false},
        {"zero width", 0, 3, 4, 4, 8, false, false},
        {"zero height", 4, 0, 4, 4, 8, false, false},
        {"no input pixels", 4, 3, 4, 4, 8, true, false},
        {"no output pixels", 4, 3, 4, 4, 8, false, true},
        // One byte per channel over a row shorter than width bytes (as in a
        // packed one-bit image) would read past every row.
        {"input rows shorter than the width", 16, 3, 2, 16, 8, false, false},
        {"output rows shorter than the width", 16, 3, 16, 2, 8, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage in(c.width, c.height, c.in_stride, 1, true);
        TestImage out(c.width, c.height, c.out_stride, 1, false);
        // Zero-sized images still get one byte, so that only the size stops the copy.
        std::vector<std::uint8_t> spare_in(1, 1), spare_out(1, kUntouched);
        filtersettings f = RecordFor(in, out);
        f.DataIn = c.null_in ? nullptr : (in.data() ? in.data() : spare_in.data());
        f.DataOut = c.null_out ? nullptr : (out.data() ? out.data() : spare_out.data());
        f.PixelSizeOut = c.pixel_size_out;
        ImageToolkit::ClipImage(&f, 0, 0, 0, 0);
        EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
        EXPECT_EQ(spare_out[0], kUntouched);
    }
    ImageToolkit::ClipImage(static_cast<const filtersettings*>(nullptr), 0, 0, 0, 0);
}

// --- tree form -----------------------------------------------------------

struct PinLayout {
    std::int32_t packed = 1, interleaved = 1, channels = 1, pixel_size = 8;
};

struct ClipTree {
    xml_node root{nullptr, u"", u"", u""};
    xml_node* input = nullptr;
    xml_node* output = nullptr;

    ClipTree(TestImage& in, TestImage& out, PinLayout in_layout = {}, PinLayout out_layout = {}) {
        input = AddPin(u"InputImage0", in, in_layout);
        output = AddPin(u"OutputImage0", out, out_layout);
    }
    xml_node* AddPin(const char16_t* name, TestImage& image, const PinLayout& layout) {
        root.children.push_back(std::make_unique<xml_node>(&root, name, u"", u""));
        xml_node* pin = root.children.back().get();
        ImageToolkit::CreateImageSetting(pin, u"Pin", image.width, image.height, image.stride,
                                         layout.packed, layout.interleaved, layout.channels,
                                         layout.pixel_size, image.data());
        return pin;
    }
    static void Set(xml_node* pin, std::u16string_view key, std::u16string value) {
        xml_node* node = nullptr;
        ASSERT_TRUE(pin->XmlGetChildByName(node, key));
        node->value = std::move(value);
    }
};

TEST(ClipImageTree, RectanglesAtEightAndTwentyFourBits) {
    for (std::int32_t b : {1, 3}) {
        for (const ClipCase& c : kRectangleCases) {
            SCOPED_TRACE(std::string(c.what) + ", bytes per pixel " + std::to_string(b));
            TestImage in(6, 5, 6 * b + 3, b, true);
            TestImage out(6, 5, 6 * b, b, false);
            PinLayout layout;
            layout.pixel_size = 8 * b;
            ClipTree tree(in, out, layout, layout);
            ImageToolkit::ClipImage(&tree.root, c.sx, c.sy, c.sw, c.sh);
            EXPECT_EQ(out.bytes, Expected(in, out, c.expected));
        }
    }
}

// The output pin bounds the rectangle; a smaller input still bounds what is read.
TEST(ClipImageTree, BoundsOfDifferentSizedImages) {
    {
        SCOPED_TRACE("output smaller than input");
        TestImage in(8, 6, 8, 1, true);
        TestImage out(4, 3, 4, 1, false);
        ClipTree tree(in, out);
        ImageToolkit::ClipImage(&tree.root, 3, 5, 0, 0);
        EXPECT_EQ(out.bytes, Expected(in, out, {3, 2, 1, 1}));
    }
    {
        SCOPED_TRACE("input smaller than output");
        TestImage in(3, 2, 3, 1, true);
        TestImage out(6, 5, 6, 1, false);
        ClipTree tree(in, out);
        ImageToolkit::ClipImage(&tree.root, 1, 0, 0, 0);
        EXPECT_EQ(out.bytes, Expected(in, out, {1, 0, 2, 2}));
    }
    {
        SCOPED_TRACE("start beyond a smaller input");
        TestImage in(3, 2, 3, 1, true);
        TestImage out(6, 5, 6, 1, false);
        ClipTree tree(in, out);
        ImageToolkit::ClipImage(&tree.root, 4, 0, 1, 1);
        EXPECT_EQ(out.bytes, Expected(in, out, kNothing));
    }
}

TEST(ClipImageTree, CopiesNothing) {
    struct Case {
        const char* what;
        PinLayout in, out;
        std::int32_t out_width = 6, out_stride = 6;
    };
    const Case cases[] = {
        {"one bit per pixel", {1, 1, 1, 1}, {1, 1, 1, 1}},
        {"four bits per pixel", {1, 1, 1, 4}, {1, 1, 1, 4}},
        {"pixel sizes differ", {1, 1, 1, 8}, {1, 1, 1, 24}},
        {"packed differs", {1, 1, 1, 8}, {0, 1, 1, 8}},
        {"interleaved differs", {1, 0, 1, 8}, {1, 1, 1, 8}},
        {"zero output width", {}, {}, 0, 6},
        {"output rows shorter than the width", {}, {}, 6, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage in(6, 5, 6, 1, true);
        TestImage out(c.out_width, 5, c.out_stride, 1, false);
        ClipTree tree(in, out, c.in, c.out);
        ImageToolkit::ClipImage(&tree.root, 0, 0, 0, 0);
        EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
    }
}

TEST(ClipImageTree, ChannelCountIsNotCompared) {
    TestImage in(4, 2, 4, 1, true);
    TestImage out(4, 2, 4, 1, false);
    ClipTree tree(in, out, {1, 1, 1, 8}, {1, 1, 3, 8});
    ImageToolkit::ClipImage(&tree.root, 0, 0, 0, 0);
    EXPECT_EQ(out.bytes, Expected(in, out, {0, 0, 4, 2}));
}

TEST(ClipImageTree, IncompleteTreesCopyNothing) {
    struct Case {
        const char* what;
        void (*spoil)(ClipTree&);
    };
    const Case cases[] = {
        {"no output pin", [](ClipTree& t) { t.root.XmlRemoveChildByName(u"OutputImage0"); }},
        {"no input pin", [](ClipTree& t) { t.root.XmlRemoveChildByName(u"InputImage0"); }},
        {"input pin without data", [](ClipTree& t) { t.input->XmlRemoveChildByName(u"Data"); }},
        {"output pin without stride",
         [](ClipTree& t) { t.output->XmlRemoveChildByName(u"Stride"); }},
        {"null input address", [](ClipTree& t) { ClipTree::Set(t.input, u"Data", u"0"); }},
        {"null output address", [](ClipTree& t) { ClipTree::Set(t.output, u"Data", u"0"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage in(4, 2, 4, 1, true);
        TestImage out(4, 2, 4, 1, false);
        ClipTree tree(in, out);
        c.spoil(tree);
        ImageToolkit::ClipImage(&tree.root, 0, 0, 0, 0);
        EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
    }
    ImageToolkit::ClipImage(static_cast<const xml_node*>(nullptr), 0, 0, 0, 0);
}

TEST(ClipImageTree, InvalidNumberPassesTheParseErrorOn) {
    TestImage in(4, 2, 4, 1, true);
    TestImage out(4, 2, 4, 1, false);
    ClipTree tree(in, out);
    ClipTree::Set(tree.input, u"Width", u"four");
    EXPECT_THROW(ImageToolkit::ClipImage(&tree.root, 0, 0, 0, 0), ParseError);
    EXPECT_EQ(out.bytes, std::vector<std::uint8_t>(out.bytes.size(), kUntouched));
}

}  // namespace
}  // namespace FilterSpace
