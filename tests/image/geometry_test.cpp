// The one geometry of an image in memory: row bytes in 64 bits, and which
// pins can be walked. The pass, the partition, clipping and XmlToMyStruct
// all decide with these, so a wrong answer here is a read or write outside
// an image there.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "image/geometry.h"

namespace FilterSpace {
namespace {

constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

TEST(Geometry, RowBytesCountTheLastByteWholeWithoutOverflow) {
    struct Case {
        std::int64_t width, bits, bytes;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{8, 1, 1}, Case{9, 1, 2}, Case{3, 24, 9},
                         Case{5, 4, 3}, Case{kMax, 1, (std::int64_t{kMax} + 7) / 8},
                         // 32 bits of a 32-bit width overflow any 32-bit product.
                         Case{kMax, 32, std::int64_t{kMax} * 4}}) {
        EXPECT_EQ(RowBytes(c.width, c.bits), c.bytes) << c.width << " x " << c.bits;
    }
}

TEST(Geometry, SoundSizesAndWalkablePins) {
    static const std::uint8_t pixel = 0;
    struct Case {
        const char* what;
        PinGeometry pin;
        bool sizes_sound;
        bool usable;
    };
    const Case cases[] = {
        {"a one-bit row in one byte", {8, 2, 1, 1, &pixel}, true, true},
        {"an empty image needs no pixels", {0, 0, 0, 1, nullptr}, true, true},
        {"negative width", {-1, 2, 1, 1, &pixel}, false, false},
        {"negative stride", {8, 2, -1, 1, &pixel}, false, false},
        {"no bits per pixel", {8, 2, 1, 0, &pixel}, false, false},
        {"pixels beyond 32 bits", {65536, 32768, 8192, 1, &pixel}, false, false},
        {"bytes beyond 32 bits", {8, 65536, 32768, 1, &pixel}, false, false},
        {"no pixels for an image that has some", {8, 2, 1, 1, nullptr}, true, false},
        {"a stride one byte short", {9, 2, 1, 1, &pixel}, true, false},
        {"24-bit rows", {3, 2, 9, 24, &pixel}, true, true},
        {"24-bit rows one byte short", {3, 2, 8, 24, &pixel}, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WhySizesUnsound(c.pin).empty(), c.sizes_sound) << c.what;
        EXPECT_EQ(WhyUnusable(c.pin).empty(), c.usable) << c.what << ": " << WhyUnusable(c.pin);
    }
}

TEST(Geometry, AnOutputMustHoldTheInputImage) {
    static const std::uint8_t pixel = 0;
    const PinGeometry output{16, 4, 2, 1, &pixel};
    EXPECT_EQ(WhyOutputCannotHold(output, 16, 4), "");
    EXPECT_EQ(WhyOutputCannotHold(output, 17, 4),
              "is 16 pixels wide, narrower than the input image (17)");
    EXPECT_EQ(WhyOutputCannotHold(output, 16, 5), "has 4 rows, fewer than the input image (5)");
    EXPECT_EQ(WhyOutputCannotHold({16, 4, 1, 1, &pixel}, 8, 4),
              "has a Stride of 1 bytes, too short for a row of 16 pixels of 1 bits (2 bytes)");
}

}  // namespace
}  // namespace FilterSpace
