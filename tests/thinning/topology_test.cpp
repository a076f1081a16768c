// The topology-preserving rule: what it promises (components and holes kept
// in every pass, nothing outside the shape, a minimal skeleton that is a
// fixed point, the same bits on one core and many), checked with a flood-fill
// counter that knows nothing of the rule; every word kernel against the table
// form; and named shapes with the results they must have.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "support/topology_count.h"
#include "thinning/pass_fixture.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/test_images.h"
#include "thinning/thinning.h"
#include "thinning/topology_kernel.h"

namespace {

using FilterSpace::PassKernel;
using reference::BitImage;
using thinning_test::AnyImage;
using thinning_test::FromArt;
using thinning_test::StepResult;
using thinning_test::ToArt;
using topology_count::CountTopology;
using topology_count::ObjectNeighbours;
using topology_count::RedundantPixels;
using topology_count::Topology;

bool Inside(const BitImage& result, const BitImage& shape) {
    for (int y = 0; y < shape.height; ++y)
        for (int x = 0; x < shape.width; ++x)
            if (result.IsObject(x, y) && !shape.IsObject(x, y)) return false;
    return true;
}

bool SamePixels(const BitImage& a, const BitImage& b) {
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.IsObject(x, y) != b.IsObject(x, y)) return false;
    return true;
}

// --- Runs through the driver ---------------------------------------------------

using ThinRun = filter_record::RuleRun;

// A whole run with the topology-preserving rule, as the plug-in makes it.
ThinRun Thin(const BitImage& input, std::int32_t processors, std::int32_t limit = 0) {
    return filter_record::RunRule(input, FilterSpace::RuleId::Topology, processors, limit);
}

// --- Images --------------------------------------------------------------------

// Strokes one to three pixels thick in every direction, some running off the
// image, on a sparse noise.
BitImage Strokes(std::mt19937& rng, int width, int height) {
    BitImage image = thinning_test::RandomImage(rng, width, height, 1, 0.02);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int strokes = 1 + (width * height) / 300;
    for (int s = 0; s < strokes; ++s) {
        const double x0 = unit(rng) * width, y0 = unit(rng) * height;
        const double angle = unit(rng) * 6.2832, length = 4 + unit(rng) * (width + height) / 2.0;
        const int thickness = 1 + static_cast<int>(rng() % 3);
        for (double t = 0; t < length; t += 0.25) {
            const int cx = static_cast<int>(x0 + t * std::cos(angle));
            const int cy = static_cast<int>(y0 + t * std::sin(angle));
            for (int dy = 0; dy < thickness; ++dy)
                for (int dx = 0; dx < thickness; ++dx)
                    if (cx + dx >= 0 && cy + dy >= 0 && cx + dx < width && cy + dy < height)
                        image.SetObject(cx + dx, cy + dy, true);
        }
    }
    return image;
}

// --- The promises, on random images -----------------------------------------------

// Pass by pass: the counts never change, each pass only removes, and the end
// is a minimal skeleton that a second run leaves as it is.
TEST(PreserveTopology, RandomImagesKeepTheirShapesAndHolesInEveryPass) {
    std::mt19937 rng(20260113);
    std::vector<std::pair<int, int>> sizes = {{1, 1}, {1, 2},  {2, 1},  {2, 2},
                                              {3, 3}, {1, 17}, {17, 1}, {8, 8}};
    for (int i = 0; i < 220; ++i)
        sizes.emplace_back(1 + static_cast<int>(rng() % 48), 1 + static_cast<int>(rng() % 48));
    for (const auto& [width, height] : sizes) {
        const BitImage input = AnyImage(rng, width, height, Strokes);
        const Topology topology = CountTopology(input);
        SCOPED_TRACE(::testing::Message() << width << " x " << height << ", " << topology);
        BitImage current = input;
        for (int pass = 0; pass < 200; ++pass) {
            const ThinRun step = Thin(current, 1, 1);
            ASSERT_EQ(CountTopology(step.image), topology) << "after pass " << pass + 1;
            ASSERT_TRUE(Inside(step.image, current));
            if (SamePixels(step.image, current)) break;
            current = step.image;
        }
        const ThinRun whole = Thin(input, 1);
        EXPECT_TRUE(SamePixels(whole.image, current)) << "a whole run ends where single passes end";
        EXPECT_EQ(RedundantPixels(whole.image), 0);
        const ThinRun again = Thin(whole.image, 1);
        EXPECT_EQ(again.passes, 1);
        EXPECT_TRUE(SamePixels(again.image, whole.image));
    }
}

// Images large enough to be split into tasks and seams.
TEST(PreserveTopology, OneCoreAndManyGiveTheSameBits) {
    std::mt19937 rng(7);
    for (int i = 0; i < 12; ++i) {
        const int width = 100 + static_cast<int>(rng() % 200),
                  height = 100 + static_cast<int>(rng() % 150);
        const BitImage input = AnyImage(rng, width, height, Strokes);
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        const ThinRun one = Thin(input, 1);
        EXPECT_EQ(CountTopology(one.image), CountTopology(input));
        EXPECT_TRUE(Inside(one.image, input));
        for (const std::int32_t processors : {2, 5, 16}) {
            const ThinRun many = Thin(input, processors);
            EXPECT_EQ(many.image.bytes, one.image.bytes) << processors << " processors";
            EXPECT_EQ(many.passes, one.passes);
        }
    }
}

// --- Every kernel equals the table form ------------------------------------------

// One step of the topology-preserving rule through `kernel`.
StepResult RunStep(FilterSpace::RowKernel kernel, const BitImage& image, int sub_iteration, int sx,
                   int sy, int sw, int sh) {
    return thinning_test::RunStep(kernel, FilterSpace::RuleId::Topology, image, sub_iteration, sx,
                                  sy, sw, sh);
}

TEST(PreserveTopology, EveryWordKernelEqualsTheTableForm) {
    const FilterSpace::RowKernel table = FilterSpace::TopologyRowKernelFor(PassKernel::Table);
    ASSERT_NE(table, nullptr);
    for (const PassKernel kernel : {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512}) {
        const FilterSpace::RowKernel word = FilterSpace::TopologyRowKernelFor(kernel);
        if (word == nullptr) {
            // This processor cannot run it; the build still compiles it.
            std::printf("kernel %d skipped: not available on this processor\n",
                        static_cast<int>(kernel));
            continue;
        }
        std::mt19937 rng(99 + static_cast<unsigned>(kernel));
        for (int i = 0; i < 300; ++i) {
            const int width = 1 + static_cast<int>(rng() % (i < 150 ? 80 : 1300));
            const int height = 1 + static_cast<int>(rng() % 12);
            const BitImage image = AnyImage(rng, width, height, Strokes);
            // A rectangle as the executor cuts them: left edge on a byte.
            const int sx = 8 * static_cast<int>(rng() % (static_cast<unsigned>(width + 7) / 8));
            const int sw = 1 + static_cast<int>(rng() % static_cast<unsigned>(width - sx));
            const int sy = static_cast<int>(rng() % static_cast<unsigned>(height));
            const int sh = 1 + static_cast<int>(rng() % static_cast<unsigned>(height - sy));
            for (int step = 0; step < 2; ++step) {
                const StepResult expected = RunStep(table, image, step, sx, sy, sw, sh);
                const StepResult got = RunStep(word, image, step, sx, sy, sw, sh);
                ASSERT_EQ(got.dest, expected.dest)
                    << "kernel " << static_cast<int>(kernel) << ", " << width << " x " << height
                    << ", rect " << sx << "," << sy << " " << sw << " x " << sh << ", step "
                    << step;
                ASSERT_EQ(got.removed, expected.removed);
            }
        }
    }
}

// Every 4 x 4 pattern, alone and straddling two words of a wider image: each
// window and partner the rule can see in it, decided both ways.
TEST(PreserveTopology, WordKernelsEqualTheTableFormOnEvery4x4Pattern) {
    const FilterSpace::RowKernel table = FilterSpace::TopologyRowKernelFor(PassKernel::Table);
    ASSERT_NE(table, nullptr);
    for (const PassKernel kernel : {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512}) {
        const FilterSpace::RowKernel word = FilterSpace::TopologyRowKernelFor(kernel);
        if (word == nullptr) continue;
        for (const auto& [width, left] : {std::pair{4, 0}, std::pair{70, 62}}) {
            for (unsigned pattern = 0; pattern < (1U << 16); ++pattern) {
                BitImage image(width, 4);
                for (int bit = 0; bit < 16; ++bit)
                    image.SetObject(left + bit % 4, bit / 4, (pattern >> bit & 1U) != 0);
                for (int step = 0; step < 2; ++step) {
                    const StepResult expected = RunStep(table, image, step, 0, 0, width, 4);
                    const StepResult got = RunStep(word, image, step, 0, 0, width, 4);
                    ASSERT_EQ(got.dest, expected.dest)
                        << "kernel " << static_cast<int>(kernel) << ", pattern " << pattern
                        << " at column " << left << ", step " << step;
                    ASSERT_EQ(got.removed, expected.removed);
                }
            }
        }
    }
}

// Taller images, so that one call decides many rows: bands of background
// rows make columns start and end their object rows anywhere in a run, and
// stray pixels sit beside and between the bands.
TEST(PreserveTopology, WordKernelsEqualTheTableFormOnTallImagesWithBlankBands) {
    const FilterSpace::RowKernel table = FilterSpace::TopologyRowKernelFor(PassKernel::Table);
    ASSERT_NE(table, nullptr);
    for (const PassKernel kernel : {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512}) {
        const FilterSpace::RowKernel word = FilterSpace::TopologyRowKernelFor(kernel);
        if (word == nullptr) continue;
        std::mt19937 rng(4242 + static_cast<unsigned>(kernel));
        for (int i = 0; i < 40; ++i) {
            const int width = 64 + static_cast<int>(rng() % 1200);
            const int height = 30 + static_cast<int>(rng() % 70);
            BitImage image = AnyImage(rng, width, height, Strokes);
            for (int band = 0; band < 3; ++band) {
                const int top = static_cast<int>(rng() % static_cast<unsigned>(height));
                const int rows = 1 + static_cast<int>(rng() % 20);
                for (int y = top; y < std::min(height, top + rows); ++y)
                    for (int x = 0; x < width; ++x) image.SetObject(x, y, false);
            }
            for (int k = 0; k < 10; ++k)
                image.SetObject(static_cast<int>(rng() % static_cast<unsigned>(width)),
                                static_cast<int>(rng() % static_cast<unsigned>(height)), true);
            const int sx = 8 * static_cast<int>(rng() % (static_cast<unsigned>(width + 7) / 8));
            const int sw = 1 + static_cast<int>(rng() % static_cast<unsigned>(width - sx));
            for (int step = 0; step < 2; ++step) {
                for (const bool whole : {true, false}) {
                    const int rx = whole ? 0 : sx, rw = whole ? width : sw;
                    const StepResult expected = RunStep(table, image, step, rx, 0, rw, height);
                    const StepResult got = RunStep(word, image, step, rx, 0, rw, height);
                    ASSERT_EQ(got.dest, expected.dest)
                        << "kernel " << static_cast<int>(kernel) << ", " << width << " x " << height
                        << ", columns " << rx << " + " << rw << ", step " << step;
                    ASSERT_EQ(got.removed, expected.removed);
                }
            }
        }
    }
}

// --- Named shapes -----------------------------------------------------------------

struct NamedShape {
    const char* name;
    std::vector<std::string> before;
    std::vector<std::string> after;
};

TEST(PreserveTopology, NamedShapesEndAsExpected) {
    const std::vector<NamedShape> shapes = {
        {"2 x 2 block keeps its lower right pixel",
         {"....", ".##.", ".##.", "...."},
         {"....", "....", "..#.", "...."}},
        {"2 x 2 block in the corner", {"##..", "##..", "...."}, {"....", ".#..", "...."}},
        {"dominoes on each edge stay",
         {".##....", "......#", "#.....#", "#......", "....##."},
         {".##....", "......#", "#.....#", "#......", "....##."}},
        {"lines along each edge stay",
         {"######", "#....#", "#....#", "######"},
         // a ring around the image: its corners are redundant steps, its hole stays
         {".####.", "#....#", "#....#", ".####."}},
        {"three pixels of a square lose the corner: a staircase's diagonal stays",
         {".....", ".##..", ".#...", "....."},
         {".....", "..#..", ".#...", "....."}},
        {"line along the bottom row",
         {"......", "......", "######"},
         {"......", "......", "######"}},
        {"hole whose wall is the edge column",
         {"###...", "#.#...", "###..."},
         {".#....", "#.#...", ".#...."}},
        {"blob in a corner keeps a pixel", {"...", ".##", ".##"}, {"...", "...", "..#"}},
        {"two rows thick: the lower row stays",
         {"........", ".######.", ".######.", "........"},
         {"........", "........", "..####..", "........"}},
    };
    for (const NamedShape& shape : shapes) {
        SCOPED_TRACE(shape.name);
        const BitImage input = FromArt(shape.before);
        EXPECT_EQ(ToArt(Thin(input, 1).image), shape.after);
    }
}

// Lines one pixel wide, art with the two end pixels marked E. An 8-connected
// line stays as it is; a 4-connected staircase loses pixels where it turns
// and ends as an 8-connected line between the same two end pixels.
struct ThinLine {
    const char* name;
    bool eight_connected;  // already an 8-connected line, so a fixed point
    std::vector<std::string> art;
};

// Whether `image` is one 8-connected line from end to end, one pixel wide:
// one component, `ends` with one object neighbour, every other pixel two.
bool IsLineBetween(const BitImage& image, const std::vector<std::pair<int, int>>& ends) {
    if (!(CountTopology(image) == Topology{1, 0})) return false;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            if (!image.IsObject(x, y)) continue;
            const bool end = std::find(ends.begin(), ends.end(), std::pair{x, y}) != ends.end();
            if (ObjectNeighbours(image, x, y) != (end ? 1 : 2)) return false;
        }
    return std::all_of(ends.begin(), ends.end(),
                       [&](const auto& e) { return image.IsObject(e.first, e.second); });
}

TEST(PreserveTopology, ThinLinesKeepTheirEndsInEveryDirection) {
    const std::vector<ThinLine> lines = {
        {"horizontal", true, {"..........", ".E######E.", ".........."}},
        {"vertical", true, {"...", ".E.", ".#.", ".#.", ".#.", ".E.", "..."}},
        {"falling diagonal", true, {"E....", ".#...", "..#..", "...#.", "....E"}},
        {"rising diagonal", true, {"......", "....E.", "...#..", "..#...", ".E....", "......"}},
        {"shallow falling knight slope", true, {"E#......", "..##....", "....##..", "......#E"}},
        {"shallow rising knight slope", true, {"......#E", "....##..", "..##....", "E#......"}},
        {"steep falling knight slope", true, {"E...", "#...", ".#..", ".#..", "..#.", "..E."}},
        {"steep rising knight slope",
         true,
         {".....", "...E.", "...#.", "..#..", "..#..", ".E...", "....."}},
        {"a bend", true, {"........", ".E###...", ".....#..", "......#.", "......E."}},
        {"staircase 110/011/001", false, {"E#.", ".##", "..E"}},
        {"falling staircase, steps across",
         false,
         {"......", ".E#...", "..##..", "...##.", "....E.", "......"}},
        {"falling staircase, steps down",
         false,
         {".....", ".E...", ".##..", "..##.", "...#.", "...E.", "....."}},
        {"rising staircase, steps across",
         false,
         {"......", "....E.", "...##.", "..##..", ".E#...", "......"}},
        {"rising staircase, steps down",
         false,
         {".....", "...E.", "..##.", ".##..", ".#...", ".E...", "....."}},
        {"staircase with long steps", false, {"E##......", "..###....", "....###..", "......##E"}},
        {"steep staircase with long steps",
         false,
         {"...E", "...#", "..##", "..#.", ".##.", ".#..", "E#.."}},
    };
    for (const ThinLine& line : lines) {
        SCOPED_TRACE(line.name);
        std::vector<std::string> art = line.art;
        std::vector<std::pair<int, int>> ends;
        for (int y = 0; y < static_cast<int>(art.size()); ++y)
            for (int x = 0; x < static_cast<int>(art[y].size()); ++x)
                if (art[y][x] == 'E') {
                    ends.emplace_back(x, y);
                    art[y][x] = '#';
                }
        ASSERT_EQ(ends.size(), 2U);
        const BitImage input = FromArt(art);
        ASSERT_EQ(IsLineBetween(input, ends), line.eight_connected) << "the fixture";
        const ThinRun run = Thin(input, 1);
        EXPECT_TRUE(Inside(run.image, input));
        EXPECT_TRUE(IsLineBetween(run.image, ends)) << ::testing::PrintToString(ToArt(run.image));
        if (line.eight_connected) {
            EXPECT_EQ(ToArt(run.image), art);
            EXPECT_EQ(run.passes, 1);
        }
    }
}

// A stroke two pixels thick along either diagonal keeps a line one pixel
// thick from end to end.
TEST(PreserveTopology, DiagonalStrokesTwoPixelsThickKeepALine) {
    for (const bool falling : {true, false}) {
        BitImage image(44, 44);
        for (int i = 0; i < 40; ++i) {
            const int y = 2 + i;
            const int x = falling ? 2 + i : 41 - i;
            image.SetObject(x, y, true);
            image.SetObject(falling ? x + 1 : x - 1, y, true);
        }
        const BitImage result = Thin(image, 1).image;
        SCOPED_TRACE(falling ? "falling" : "rising");
        EXPECT_EQ(CountTopology(result), (Topology{1, 0}));
        EXPECT_EQ(RedundantPixels(result), 0);
        int min_y = 44, max_y = -1;
        for (int y = 0; y < 44; ++y)
            for (int x = 0; x < 44; ++x) {
                if (!result.IsObject(x, y)) continue;
                EXPECT_LE(ObjectNeighbours(result, x, y), 2) << "at " << x << "," << y;
                min_y = std::min(min_y, y);
                max_y = std::max(max_y, y);
            }
        EXPECT_GE(max_y - min_y, 35) << "the line reaches nearly from end to end";
    }
}

}  // namespace
