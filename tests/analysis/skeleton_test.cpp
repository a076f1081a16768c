// Reading the plug-in's packed rows into the analysis's bit image.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/skeleton.h"

namespace {

using FilterSpace::Analysis::Skeleton;

// Widths on either side of the 64-pixel words, strides with spare bytes,
// and set bits beyond the width in each row (which are not pixels).
TEST(Skeleton, ReadsPackedRowsOfEveryWidth) {
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const std::int32_t width : {1, 7, 8, 9, 63, 64, 65, 127, 129, 200})
        for (const std::int32_t spare : {0, 3}) {
            SCOPED_TRACE(::testing::Message() << width << " wide, " << spare << " spare bytes");
            const std::int32_t height = 5, stride = (width + 7) / 8 + spare;
            std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * height);
            for (auto& b : bits) b = static_cast<std::uint8_t>(byte(rng));
            const Skeleton s = Skeleton::FromPackedBits(bits, width, height, stride);
            for (std::int32_t y = -1; y <= height; ++y)
                for (std::int32_t x = -1; x <= width; ++x) {
                    const bool inside = x >= 0 && y >= 0 && x < width && y < height;
                    const bool object =
                        inside &&
                        ((bits[static_cast<std::size_t>(y) * stride + x / 8] >> (7 - x % 8)) & 1) ==
                            0;
                    ASSERT_EQ(s.Get(x, y), object) << x << ", " << y;
                }
        }
}

// Every pixel next to a set pixel (or set itself), none outside the image:
// sizes across words, pixels on the image's edges and corners.
TEST(Skeleton, DilatedHoldsThePixelsAndTheirNeighbours) {
    std::mt19937 rng(9);
    std::bernoulli_distribution on(0.04);
    for (const std::int32_t width : {1, 2, 62, 63, 64, 65, 130})
        for (const std::int32_t height : {1, 3, 17}) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height);
            Skeleton s(width, height);
            for (std::int32_t y = 0; y < height; ++y)
                for (std::int32_t x = 0; x < width; ++x)
                    s.Set(x, y,
                          on(rng) || (x == width - 1 && y == 0) || (x == 0 && y == height - 1));
            const Skeleton d = s.Dilated();
            for (std::int32_t y = -1; y <= height; ++y)
                for (std::int32_t x = -1; x <= width; ++x) {
                    const bool inside = x >= 0 && y >= 0 && x < width && y < height;
                    bool near = false;
                    for (std::int32_t dy = -1; dy <= 1 && inside; ++dy)
                        for (std::int32_t dx = -1; dx <= 1; ++dx)
                            near = near || s.Get(x + dx, y + dy);
                    ASSERT_EQ(d.Get(x, y), inside && near) << x << ", " << y;
                }
        }
}

}  // namespace
