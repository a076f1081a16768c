// The distance of shape pixels to the background, against the definition
// evaluated by brute force, and the widths it gives on shapes of known size.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/distance.h"
#include "analysis_support.h"

namespace {

using FilterSpace::Analysis::PixelRanks;
using FilterSpace::Analysis::Skeleton;
using FilterSpace::Analysis::SquaredDistancesAt;
using FilterSpace::Analysis::WidthFromSquaredDistance;

// The definition itself: the nearest background pixel, pixels outside the
// image (one ring of them is enough) included.
std::uint32_t BruteForceSquare(const Skeleton& shape, std::int32_t x, std::int32_t y) {
    if (!shape.Get(x, y)) return 0;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (std::int32_t by = -1; by <= shape.Height(); ++by)
        for (std::int32_t bx = -1; bx <= shape.Width(); ++bx)
            if (!shape.Get(bx, by)) {
                const std::int64_t dx = bx - x, dy = by - y;
                best = std::min(best, dx * dx + dy * dy);
            }
    return static_cast<std::uint32_t>(best);
}

Skeleton RandomImage(std::mt19937& rng, std::int32_t width, std::int32_t height, double density) {
    Skeleton s(width, height);
    std::bernoulli_distribution on(density);
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) s.Set(x, y, on(rng));
    return s;
}

// Blobs: unions of discs, so that distances grow past a few pixels.
Skeleton RandomBlobs(std::mt19937& rng, std::int32_t width, std::int32_t height) {
    Skeleton s(width, height);
    std::uniform_int_distribution<std::int32_t> cx(-5, width + 5), cy(-5, height + 5),
        radius(1, 12);
    for (int k = 0; k < 6; ++k) {
        const std::int32_t x0 = cx(rng), y0 = cy(rng), r = radius(rng);
        for (std::int32_t y = 0; y < height; ++y)
            for (std::int32_t x = 0; x < width; ++x)
                if ((x - x0) * (x - x0) + (y - y0) * (y - y0) <= r * r) s.Set(x, y, true);
    }
    return s;
}

// Every pixel of `wanted` in raster order, measured by brute force.
std::vector<std::uint32_t> BruteForce(const Skeleton& shape, const Skeleton& wanted) {
    std::vector<std::uint32_t> out;
    for (std::int32_t y = 0; y < wanted.Height(); ++y)
        for (std::int32_t x = 0; x < wanted.Width(); ++x)
            if (wanted.Get(x, y)) out.push_back(BruteForceSquare(shape, x, y));
    return out;
}

TEST(Distance, EqualsTheNearestBackgroundPixelOnRandomShapes) {
    std::mt19937 rng(7);
    // Sizes across word boundaries, one-pixel rows and columns, densities
    // from sparse noise to nearly solid.
    const std::vector<std::pair<std::int32_t, std::int32_t>> sizes = {
        {1, 1}, {1, 9}, {9, 1}, {5, 5}, {63, 4}, {64, 7}, {65, 3}, {130, 20}, {31, 70}, {3, 200}};
    for (const auto& [width, height] : sizes)
        for (const double density : {0.3, 0.7, 0.95, 1.0}) {
            SCOPED_TRACE(::testing::Message() << width << " x " << height << " at " << density);
            const Skeleton shape = RandomImage(rng, width, height, density);
            EXPECT_EQ(SquaredDistancesAt(shape, shape), BruteForce(shape, shape));
        }
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const Skeleton shape = RandomBlobs(rng, 80, 60);
        EXPECT_EQ(SquaredDistancesAt(shape, shape), BruteForce(shape, shape));
    }
}

// Only the pixels asked for, in their raster order; pixels asked for outside
// the shape read 0.
TEST(Distance, MeasuresOnlyTheWantedPixels) {
    std::mt19937 rng(11);
    for (int k = 0; k < 20; ++k) {
        SCOPED_TRACE(k);
        const Skeleton shape = RandomBlobs(rng, 100, 50);
        const Skeleton wanted = RandomImage(rng, 100, 50, k % 2 == 0 ? 0.02 : 0.4);
        EXPECT_EQ(SquaredDistancesAt(shape, wanted), BruteForce(shape, wanted));
    }
}

TEST(Distance, RefusesImagesOfDifferentSizes) {
    EXPECT_THROW(SquaredDistancesAt(Skeleton(4, 5), Skeleton(5, 4)), std::invalid_argument);
}

// A horizontal bar `thickness` rows tall, measured on its middle row (the
// upper of the two middle rows of an even bar), far from its ends.
double BarWidth(std::int32_t thickness) {
    const std::int32_t width = 200, height = thickness + 10, top = 5;
    Skeleton shape(width, height), middle(width, height);
    for (std::int32_t y = top; y < top + thickness; ++y)
        for (std::int32_t x = 0; x < width; ++x) shape.Set(x, y, true);
    middle.Set(width / 2, top + (thickness - 1) / 2, true);
    return WidthFromSquaredDistance(SquaredDistancesAt(shape, middle).at(0));
}

// A stroke t pixels across has no pixel on its middle line when t is even,
// and none of its edges between pixel centres can tell whether it ends half
// a pixel further: every thickness measures within half a pixel.
TEST(Width, OfBarsIsTheirThicknessWithinHalfAPixel) {
    for (std::int32_t t = 1; t <= 41; ++t) {
        SCOPED_TRACE(t);
        EXPECT_DOUBLE_EQ(BarWidth(t), t % 2 == 1 ? t + 0.5 : t - 0.5);
    }
}

// A disc of radius r: the pixels whose centres are within r of its centre,
// for radii anywhere between pixel centres.
TEST(Width, OfDiscsAtTheirCentreIsTheirDiameterWithinHalfAPixel) {
    for (double r = 10.0; r <= 45.0; r += 0.35) {
        SCOPED_TRACE(r);
        const auto side = static_cast<std::int32_t>(2 * r) + 7;
        const std::int32_t c = side / 2;
        Skeleton shape(side, side), centre(side, side);
        for (std::int32_t y = 0; y < side; ++y)
            for (std::int32_t x = 0; x < side; ++x)
                if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) shape.Set(x, y, true);
        centre.Set(c, c, true);
        const double width = WidthFromSquaredDistance(SquaredDistancesAt(shape, centre).at(0));
        EXPECT_NEAR(width, 2 * r, 0.5);
    }
}

TEST(Width, IsZeroOutsideTheShape) {
    EXPECT_EQ(WidthFromSquaredDistance(0), 0.0);
    EXPECT_EQ(WidthFromSquaredDistance(1), 1.5);
    EXPECT_EQ(WidthFromSquaredDistance(4), 3.5);
}

TEST(PixelRanks, NumberTheSetPixelsInRasterOrder) {
    std::mt19937 rng(3);
    const Skeleton pixels = RandomImage(rng, 150, 9, 0.3);
    const PixelRanks ranks(pixels);
    std::size_t expected = 0;
    for (std::int32_t y = 0; y < pixels.Height(); ++y)
        for (std::int32_t x = 0; x < pixels.Width(); ++x)
            if (pixels.Get(x, y)) {
                EXPECT_EQ(ranks.Of(x, y), expected) << x << ", " << y;
                ++expected;
            }
}

}  // namespace
