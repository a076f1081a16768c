// Pixel access at every depth, depth conversion on write, the plane
// converters and the qsort comparison.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "toolkit/image_toolkit.h"

namespace FilterSpace {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One row of the write table. The after bytes describe the whole buffer, so a row also fails when
// a neighbouring bit, another row or a padding byte changes.
struct WriteCase {
    const char* what;
    Bytes before;
    std::int32_t stride, x, y, bits_src, bits_dst, v;
    Bytes after;
    std::int32_t read_back;  // GetPixelValue at bits_dst; -1: not checked
};

TEST(SetPixelValue, ConvertsAndStores) {
    // Pixels narrower than a byte count from its top end. For x 10 of row 1 at stride 2 the byte
    // is 1 * 2 + 10 / 8 = 3 and the bit is 0x80 >> 2 = 0x20. The source value is masked to its own
    // depth before it is converted: 0x1FF at 8 bits becomes 0xFF and then fills three bytes, and 2
    // at 1 bit becomes 0. Going from 24 bits down uses the average of the three bytes, so 0x102030
    // gives 0x20.
    const WriteCase cases[] = {
        {"1 bit: x 3 sets bit 4 only", {0x00, 0x00}, 2, 3, 0, 1, 1, 1, {0x10, 0x00}, 1},
        {"1 bit: x 3 clears bit 4 only", {0xFF, 0xFF}, 2, 3, 0, 1, 1, 0, {0xEF, 0xFF}, 0},
        {"1 bit: x 10 of row 1", {0, 0, 0, 0}, 2, 10, 1, 1, 1, 1, {0, 0, 0, 0x20}, 1},
        {"4 bit: x 0 high half", {0xFF}, 1, 0, 0, 4, 4, 5, {0x5F}, 5},
        {"4 bit: x 1 low half", {0xFF}, 1, 1, 0, 4, 4, 5, {0xF5}, 5},
        {"8 to 1: 100 is 0", {0xFF}, 1, 0, 0, 8, 1, 100, {0x7F}, 0},
        {"8 to 1: 200 is 1", {0x00}, 1, 0, 0, 8, 1, 200, {0x80}, 1},
        {"8 to 1: 128 is 1", {0x00}, 1, 7, 0, 8, 1, 128, {0x01}, 1},
        {"8 to 4: 200 is 12", {0x00}, 1, 0, 0, 8, 4, 200, {0xC0}, 12},
        {"8 to 24: byte in all three",
         {0, 0, 0},
         3,
         0,
         0,
         8,
         24,
         0x4A,
         {0x4A, 0x4A, 0x4A},
         0x4A4A4A},
        {"8 bit: 0x1FF masked", {0}, 1, 0, 0, 8, 8, 0x1FF, {0xFF}, 0xFF},
        {"8 to 24: 0x1FF masked first",
         {0, 0, 0},
         3,
         0,
         0,
         8,
         24,
         0x1FF,
         {0xFF, 0xFF, 0xFF},
         0xFFFFFF},
        {"8 bit: stride and row",
         Bytes(12, 0),
         4,
         1,
         2,
         8,
         8,
         0x99,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x99, 0, 0},
         0x99},
        {"24 to 8: average", {0}, 1, 0, 0, 24, 8, 0x102030, {0x20}, 0x20},
        {"24 bit: least significant first",
         {0, 0, 0},
         3,
         0,
         0,
         24,
         24,
         0x102030,
         {0x30, 0x20, 0x10},
         0x102030},
        {"24 bit: x 1 of row 1",
         Bytes(14, 0),
         7,
         1,
         1,
         24,
         24,
         0xABCDEF,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEF, 0xCD, 0xAB, 0},
         0xABCDEF},
        {"24 to 1: average 0x80 is 1", {0x00}, 1, 0, 0, 24, 1, 0x7F8081, {0x80}, 1},
        {"24 to 1: average 0x7F is 0", {0xFF}, 1, 0, 0, 24, 1, 0x7F7F7F, {0x7F}, 0},
        {"24 to 4: average", {0x00}, 1, 1, 0, 24, 4, 0xF0F0F0, {0x0F}, 15},
        {"24 bit: high byte masked",
         {0, 0, 0},
         3,
         0,
         0,
         24,
         24,
         0x7F112233,
         {0x33, 0x22, 0x11},
         0x112233},
        {"1 to 4: top of range", {0x00}, 1, 1, 0, 1, 4, 1, {0x0F}, 15},
        {"1 to 8: top of range", {0x00}, 1, 0, 0, 1, 8, 1, {0xFF}, 255},
        {"1 to 24: top of range", {0, 0, 0}, 3, 0, 0, 1, 24, 1, {0xFF, 0xFF, 0xFF}, 0xFFFFFF},
        {"1 to 8: 2 masked to 0", {0x55}, 1, 0, 0, 1, 8, 2, {0x00}, 0},
        {"4 to 1: 8 is 1", {0x00}, 1, 0, 0, 4, 1, 8, {0x80}, 1},
        {"4 to 1: 7 is 0", {0xFF}, 1, 0, 0, 4, 1, 7, {0x7F}, 0},
        {"4 to 8: 15 is 255", {0x00}, 1, 0, 0, 4, 8, 15, {0xFF}, 255},
        {"4 to 8: 1 is 17", {0x00}, 1, 0, 0, 4, 8, 1, {0x11}, 17},
        {"4 to 24: 8 in all three", {0, 0, 0}, 3, 0, 0, 4, 24, 8, {0x88, 0x88, 0x88}, 0x888888},
        {"4 bit: 0x15 masked to 5", {0x00}, 1, 0, 0, 4, 4, 0x15, {0x50}, 5},
        {"unknown source depth passes through", {0x00}, 1, 0, 0, 16, 8, 0x1234, {0x34}, 0x34},
        {"unknown source depth is still masked", {0x00}, 1, 0, 0, 2, 8, 7, {0x03}, 3},
        {"unknown destination depth writes nothing",
         {0xA5, 0x5A},
         2,
         0,
         0,
         8,
         16,
         0x77,
         {0xA5, 0x5A},
         -1},
        {"unknown destination depth 2 writes nothing", {0xA5}, 1, 0, 0, 1, 2, 1, {0xA5}, -1},
    };
    // Each row works on its own copy of the before bytes, so the order of the rows does not
    // matter.
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes image = c.before;
        ImageToolkit::SetPixelValue(image.data(), c.stride, c.x, c.y, c.bits_src, c.bits_dst, c.v);
        EXPECT_EQ(image, c.after);
        // The rows with destination depth 16 or 2 store nothing, so they carry -1 and only the
        // unchanged bytes are checked.
        if (c.read_back >= 0) {
            // The read uses the destination depth because the stored value is already converted:
            // 200 written from 8 to 4 bits reads back as 12.
            EXPECT_EQ(ImageToolkit::GetPixelValue(image.data(), c.stride, c.x, c.y, c.bits_dst),
                      c.read_back);
        }
    }
}

TEST(GetPixelValue, UnknownDepthsReadZero) {
    // With every bit set, a zero can only come from the depth being refused, not from the stored
    // data.
    const Bytes image(8, 0xFF);
    for (std::int32_t bits : {0, 2, 3, 16, 32, -1}) {
        EXPECT_EQ(ImageToolkit::GetPixelValue(image.data(), 4, 1, 1, bits), 0) << bits;
    }
}

// Writing a pixel at its own depth reads back the value and leaves every
// other pixel of the image as it was.
TEST(SetPixelValue, WritesOnlyItsPixel) {
    // The fixed seed gives the same sequence on each run, so a failing round can be repeated.
    std::mt19937 random(7);
    // A width of 13 makes a 1-bit row end inside its second byte and a 4-bit row inside its
    // seventh. The stride of 41 holds the widest case, 39 bytes at 24 bits, and leaves two bytes
    // of padding there; the narrower depths keep the same stride and have more.
    const std::int32_t width = 13, height = 3, stride = 3 * width + 2;
    for (std::int32_t bits : {1, 4, 8, 24}) {
        SCOPED_TRACE(bits);
        Bytes image(static_cast<std::size_t>(stride * height));
        for (auto& b : image) b = static_cast<std::uint8_t>(random());
        // The largest value of the depth: 1, 15, 255 or 0xFFFFFF. The random value is cut to it
        // below, because a larger one would be masked on write and could not read back equal.
        const std::int32_t range_mask = bits == 24 ? 0xFFFFFF : (1 << bits) - 1;
        for (int round = 0; round < 200; ++round) {
            const std::int32_t x = static_cast<std::int32_t>(random() % width);
            const std::int32_t y = static_cast<std::int32_t>(random() % height);
            const std::int32_t v = static_cast<std::int32_t>(random()) & range_mask;
            // Snapshot of all pixels, row by row, so that pixel x, y sits at index y * width + x.
            std::vector<std::int32_t> before;
            for (std::int32_t yy = 0; yy < height; ++yy)
                for (std::int32_t xx = 0; xx < width; ++xx)
                    before.push_back(
                        ImageToolkit::GetPixelValue(image.data(), stride, xx, yy, bits));
            // Rounding up gives the first byte of row 0 that holds no pixel: 2, 7, 13 or 39 for
            // the four depths. GetPixelValue is never asked for these bytes, so they are compared
            // directly.
            const Bytes padding_before(image.begin() + (bits * width + 7) / 8,
                                       image.begin() + stride);

            ImageToolkit::SetPixelValue(image.data(), stride, x, y, bits, bits, v);
            // The snapshot now becomes the expected picture: one entry takes the new value and the
            // rest must still match.
            before[static_cast<std::size_t>(y * width + x)] = v;
            // Runs through the snapshot in the order it was filled, so the loops below must keep
            // rows outside and columns inside.
            std::size_t i = 0;
            for (std::int32_t yy = 0; yy < height; ++yy)
                for (std::int32_t xx = 0; xx < width; ++xx)
                    ASSERT_EQ(ImageToolkit::GetPixelValue(image.data(), stride, xx, yy, bits),
                              before[i++])
                        << "x " << xx << " y " << yy << " after writing x " << x << " y " << y;
            ASSERT_EQ(Bytes(image.begin() + (bits * width + 7) / 8, image.begin() + stride),
                      padding_before);
        }
    }
}

// A 4-bit value widens so that narrowing back gives it again, 0 stays 0 and
// 15 reaches the top of the range.
TEST(SetPixelValue, FourBitWideningRoundTrips) {
    for (std::int32_t v = 0; v < 16; ++v) {
        SCOPED_TRACE(v);
        Bytes byte(1), rgb(3), nibble(1);
        ImageToolkit::SetPixelValue(byte.data(), 1, 0, 0, 4, 8, v);
        // The factor is 255 / 15 = 17, which repeats the four bits in both halves of the byte: 5
        // becomes 85, or 0x55, and 15 becomes 255.
        EXPECT_EQ(byte[0], v * 17);
        // Narrowing goes to x 0, the high half of the nibble buffer. The 24-bit way back below
        // uses x 1, the low half, so its check cannot pass on what this step left behind.
        ImageToolkit::SetPixelValue(nibble.data(), 1, 0, 0, 8, 4, byte[0]);
        EXPECT_EQ(ImageToolkit::GetPixelValue(nibble.data(), 1, 0, 0, 4), v);

        ImageToolkit::SetPixelValue(rgb.data(), 3, 0, 0, 4, 24, v);
        EXPECT_EQ(rgb, Bytes(3, static_cast<std::uint8_t>(v * 17)));
        // The three equal bytes average to v * 17, so this path narrows the same number as the
        // 8-bit one.
        ImageToolkit::SetPixelValue(nibble.data(), 1, 1, 0, 24, 4,
                                    ImageToolkit::GetPixelValue(rgb.data(), 3, 0, 0, 24));
        EXPECT_EQ(ImageToolkit::GetPixelValue(nibble.data(), 1, 1, 0, 4), v);
    }
}

// --- plane converters ----------------------------------------------------

using Plane = std::unique_ptr<std::uint8_t[]>;

// An 11 x 3 bitplane, two bytes of pixels and one byte of padding a row.
struct BitplaneFixture {
    static constexpr std::int32_t kWidth = 11, kHeight = 3, kStride = 3;
    Bytes bits;

    // The fixed seed gives every fixture the same bits. The five unused bits and the padding byte
    // of each row are random too, so they are not conveniently zero when a converter should ignore
    // them.
    BitplaneFixture() {
        std::mt19937 random(11);
        bits.resize(kStride * kHeight);
        for (auto& b : bits) b = static_cast<std::uint8_t>(random());
    }
    // Reads through GetPixelValue, which makes the pixel accessor the reference the converters are
    // measured against.
    std::int32_t Bit(std::int32_t x, std::int32_t y) const {
        return ImageToolkit::GetPixelValue(bits.data(), kStride, x, y, 1);
    }
};

TEST(Converters, BitplaneToByteplaneMarksBlack) {
    const BitplaneFixture in;
    const std::int32_t strideout = 13;
    // The converter hands back a new array that the caller owns; Plane releases it with delete[].
    // The arguments are width, height, source stride and result stride.
    const Plane out(convert_bitplane_to_byteplane(in.bits.data(), in.kWidth, in.kHeight, in.kStride,
                                                  strideout));
    for (std::int32_t y = 0; y < in.kHeight; ++y) {
        for (std::int32_t x = 0; x < in.kWidth; ++x) {
            // The meaning flips here: a clear bit is black and becomes 1, a set bit is white and
            // becomes 0.
            EXPECT_EQ(out[y * strideout + x], in.Bit(x, y) == 0 ? 1 : 0) << x << "," << y;
        }
        // Columns 11 and 12 lie beyond the width and must hold zero, not a marked pixel.
        for (std::int32_t x = in.kWidth; x < strideout; ++x) {
            EXPECT_EQ(out[y * strideout + x], 0) << "padding " << x << "," << y;
        }
    }
}

TEST(Converters, ByteplaneToRgbplaneAnyNonzeroIsBlack) {
    // The fourth byte of each row is padding. In row 0 it is 255, yet the result has just three
    // pixels, white, black, black, and then one zero byte: 3 * 3 = 9 of the 10 in the stride.
    const Bytes in = {0, 1, 7, 255, 0, 0x80, 0, 0};  // 3 pixels a row, stride 4
    const std::int32_t strideout = 10;
    const Plane out(convert_byteplane_to_rgbplane(in.data(), 3, 2, 4, strideout));
    const Bytes expected = {255, 255, 255, 0, 0, 0, 0,   0,   0,   0,
                            255, 255, 255, 0, 0, 0, 255, 255, 255, 0};
    EXPECT_EQ(Bytes(out.get(), out.get() + 2 * strideout), expected);
}

TEST(Converters, BitplaneToRgbplaneEqualsTwoSteps) {
    const BitplaneFixture in;
    // Both strides exceed what 11 pixels need, 11 and 33 bytes. The comparison covers the full
    // stride, so the two routes must agree on the padding as well.
    const std::int32_t byte_stride = 12, rgb_stride = 35;
    const Plane direct(convert_bitplane_to_rgbplane(in.bits.data(), in.kWidth, in.kHeight,
                                                    in.kStride, rgb_stride));
    const Plane bytes(convert_bitplane_to_byteplane(in.bits.data(), in.kWidth, in.kHeight,
                                                    in.kStride, byte_stride));
    const Plane two_steps(
        convert_byteplane_to_rgbplane(bytes.get(), in.kWidth, in.kHeight, byte_stride, rgb_stride));
    const std::size_t size = rgb_stride * in.kHeight;
    EXPECT_EQ(Bytes(direct.get(), direct.get() + size),
              Bytes(two_steps.get(), two_steps.get() + size));
    // White is 255 in all three bytes.
    for (std::int32_t x = 0; x < in.kWidth; ++x) {
        // Equality alone would also hold if both routes had black and white swapped, so this ties
        // the colour to the source bit. Index 3 * x + 1 is the middle byte of the pixel.
        EXPECT_EQ(direct[3 * x + 1], in.Bit(x, 0) ? 255 : 0);
    }
}

TEST(Converters, BitplaneRoundTripThroughRgbplane) {
    const BitplaneFixture in;
    const std::int32_t rgb_stride = 3 * BitplaneFixture::kWidth;
    const Plane rgb(convert_bitplane_to_rgbplane(in.bits.data(), in.kWidth, in.kHeight, in.kStride,
                                                 rgb_stride));
    // Eleven bits take two bytes, the second holding three pixels in its top bits. That leaves the
    // low five, mask 0x1F, for the check on unused bits below.
    const Plane back(convert_rgbplane_to_bitplane(rgb.get(), in.kWidth, in.kHeight, rgb_stride, 2));
    for (std::int32_t y = 0; y < in.kHeight; ++y) {
        for (std::int32_t x = 0; x < in.kWidth; ++x) {
            EXPECT_EQ(ImageToolkit::GetPixelValue(back.get(), 2, x, y, 1), in.Bit(x, y));
        }
        // Bits beyond the width stay as the new buffer held them: zero.
        EXPECT_EQ(back[y * 2 + 1] & 0x1F, 0);
    }
}

TEST(Converters, RgbplaneToBitplaneSplitsGreyAtTheMiddle) {
    // Only the first byte of each pixel counts.
    const Bytes in = {0, 255, 255, 127, 255, 255, 128, 0, 0, 255, 0, 0, 200, 0, 0};
    const Plane out(convert_rgbplane_to_bitplane(in.data(), 5, 1, 15, 1));
    // The first bytes are 0, 127, 128, 255 and 200, which give 0, 0, 1, 1, 1 from the top bit
    // down: 127 is still black and 128 is already white. The other bytes of each pixel pull the
    // opposite way, so an average would not give this pattern.
    EXPECT_EQ(out[0], 0b00111000);
}

TEST(Converters, EmptySizes) {
    const Bytes source(64, 0);
    using Converter = std::uint8_t* (*)(const std::uint8_t*, std::int32_t, std::int32_t,
                                        std::int32_t, std::int32_t);
    // The four converters share one signature, so a single loop over function pointers covers
    // them.
    for (Converter convert : {convert_bitplane_to_byteplane, convert_byteplane_to_rgbplane,
                              convert_bitplane_to_rgbplane, convert_rgbplane_to_bitplane}) {
        // With no rows the caller still gets an array it must free, not null.
        const Plane no_rows(convert(source.data(), 5, 0, 16, 16));
        EXPECT_NE(no_rows, nullptr);
        // Every one of the height x strideout bytes exists (the sanitizer
        // build catches a shorter buffer) and none was written.
        const Plane no_columns(convert(source.data(), 0, 3, 16, 7));
        // Stops the test on null, because the next check reads through the pointer.
        ASSERT_NE(no_columns, nullptr);
        EXPECT_EQ(Bytes(no_columns.get(), no_columns.get() + 21), Bytes(21, 0));
    }
}

// A result stride too short for the width never writes past its row.
TEST(Converters, ShortResultStrideStaysInItsRows) {
    // The first row starts 1, 0, 1 and the second is all 0 there, so with three result bytes a row
    // the marks are 0, 1, 0 and 1, 1, 1; the other 13 pixels are dropped.
    const Bytes bits = {0xAF, 0xF0, 0x00, 0xFF};  // 16 x 2, stride 2
    const Plane bytes(convert_bitplane_to_byteplane(bits.data(), 16, 2, 2, 3));
    EXPECT_EQ(Bytes(bytes.get(), bytes.get() + 6), (Bytes{0, 1, 0, 1, 1, 1}));
    // Four bytes hold one whole pixel. Row 0 begins with a set bit and gives 255 three times, row
    // 1 gives black, and the fourth byte of each row is zero.
    const Plane rgb(convert_bitplane_to_rgbplane(bits.data(), 16, 2, 2, 4));
    EXPECT_EQ(Bytes(rgb.get(), rgb.get() + 8), (Bytes{255, 255, 255, 0, 0, 0, 0, 0}));
    const Plane back(convert_rgbplane_to_bitplane(rgb.get(), 1, 2, 4, 1));
    EXPECT_EQ(back[0], 0x80);
    EXPECT_EQ(back[1], 0x00);
}

// --- compare -------------------------------------------------------------

TEST(Compare, OrdersTheWholeRange) {
    const std::int32_t max = INT32_MAX, min = INT32_MIN, zero = 0;
    // The difference of these two does not fit in 32 bits and would wrap to -1, the wrong sign, so
    // a comparison by subtraction fails here.
    EXPECT_EQ(compare(&max, &min), 1);
    EXPECT_EQ(compare(&min, &max), -1);
    EXPECT_EQ(compare(&min, &min), 0);
    EXPECT_EQ(compare(&zero, &zero), 0);

    // Holds both ends of the range, their neighbours and two duplicated values, so qsort meets
    // equal elements too. Equal integers cannot be told apart, so the order qsort gives them does
    // not affect the result.
    std::vector<std::int32_t> values = {5,  INT32_MIN,     -1, INT32_MAX, 0, INT32_MIN + 1,
                                        -1, INT32_MAX - 1, 1,  5};
    std::vector<std::int32_t> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::qsort(values.data(), values.size(), sizeof(std::int32_t), compare);
    EXPECT_EQ(values, sorted);
}

}  // namespace
}  // namespace FilterSpace
