// FilterCore against the reference pass, and the shapes whose fate is known.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/reference_pass.h"
#include "thinning/pass_fixture.h"
#include "thinning/pass_kernel.h"
#include "thinning/test_images.h"

namespace {

using reference::BitImage;
using thinning_test::FromArt;
using thinning_test::PassFixture;
using thinning_test::RunPasses;
using thinning_test::ToArt;

// An image with the text that identifies it in a failure message.
struct RandomCase {
    BitImage image;
    std::string label;
};

// Sizes from 1x1 to about 300x300, widths of every remainder modulo 8,
// padded and unpadded strides, densities from sparse to nearly full.
RandomCase DrawImage(std::mt19937& rng, int max_side) {
    // Each random draw has its own statement: the order in which function arguments are evaluated
    // is not fixed, and a different order would give other images for the same seed.
    const int width = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_side));
    const int height = 1 + static_cast<int>(rng() % static_cast<unsigned>(max_side));
    const int padding = static_cast<int>(rng() % 3);
    static const double densities[] = {0.02, 0.2, 0.5, 0.8, 0.97};
    const double density = densities[rng() % 5];
    const bool blobs = rng() % 2 == 0;
    // Blobs get a smaller figure than single pixels: 0.97 becomes about 0.29.
    RandomCase c{blobs ? thinning_test::RandomBlobs(rng, width, height, padding, density * 0.3)
                       : thinning_test::RandomImage(rng, width, height, padding, density),
                 ""};
    // The label holds the image's real stride, padding included, so a failure shows the layout as
    // well as the size.
    c.label = std::to_string(width) + "x" + std::to_string(height) + " stride " +
              std::to_string(c.image.stride) + (blobs ? " blobs " : " density ") +
              std::to_string(density);
    return c;
}

// The table-driven kernel, and FilterCore with the kernel it runs by default.
struct Kernel {
    // Becomes part of the test names, so it may hold only letters, digits and underscores.
    const char* name;
    FilterSpace::RowKernel row_kernel;
};
const Kernel kKernels[] = {{"Table", FilterSpace::TableRowKernel}, {"FilterCore", nullptr}};

// Has no state of its own; it runs each test below once per entry of kKernels.
class FilterCoreAgainstReference : public ::testing::TestWithParam<Kernel> {};

TEST_P(FilterCoreAgainstReference, WholeImages) {
    std::mt19937 rng(20261222);
    for (int i = 0; i < 300; ++i) {
        // 200 images with sides up to 40, where many pixels lie near an edge, then 100 with sides
        // up to 300 for long rows.
        const RandomCase c = DrawImage(rng, i < 200 ? 40 : 300);
        SCOPED_TRACE(c.label);
        PassFixture pass(c.image);
        pass.kernel = GetParam().row_kernel;
        // Copied before the pass runs, so that the reference starts from the same fill bytes and
        // padding is compared too.
        std::vector<std::uint8_t> expected = pass.destination;
        const int removed = reference::Pass(c.image, 0, 0, c.image.width, c.image.height,
                                            expected.data(), c.image.stride);
        ASSERT_TRUE(pass.Run());
        // ASSERT ends the test at the first wrong image, so that one fault does not print hundreds
        // of buffers.
        ASSERT_EQ(pass.Slot(), removed);
        ASSERT_EQ(pass.destination, expected);
    }
}

TEST_P(FilterCoreAgainstReference, ByteAlignedRectanglesIntoTheirOwnDestination) {
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        const RandomCase c = DrawImage(rng, i < 400 ? 48 : 300);
        const BitImage& image = c.image;
        // Picks one of the row's bytes as the start. For a width of 45 there are 6, so sx is at
        // most 40 and at least five columns remain; the modulus for sw is therefore never zero.
        const int sx = 8 * static_cast<int>(rng() % static_cast<unsigned>((image.width + 7) / 8));
        const int sy = static_cast<int>(rng() % static_cast<unsigned>(image.height));
        // At least 1, because a size of 0 would mean the whole image and not an empty rectangle.
        // The same holds for sh.
        const int sw = 1 + static_cast<int>(rng() % static_cast<unsigned>(image.width - sx));
        const int sh = 1 + static_cast<int>(rng() % static_cast<unsigned>(image.height - sy));
        // The destination holds just the rectangle, so its stride follows from sw and not from the
        // image: 13 columns need 2 bytes, plus up to 2 bytes of padding.
        const int dest_stride = (sw + 7) / 8 + static_cast<int>(rng() % 3);
        SCOPED_TRACE(c.label + " rectangle " + std::to_string(sx) + "," + std::to_string(sy) + " " +
                     std::to_string(sw) + "x" + std::to_string(sh) + " dest stride " +
                     std::to_string(dest_stride));

        // A random fill byte, so that a stray write is unlikely to match the old content by chance
        // in many cases.
        PassFixture pass(image, dest_stride, static_cast<std::uint8_t>(rng()));
        pass.kernel = GetParam().row_kernel;
        std::vector<std::uint8_t> expected = pass.destination;
        const int removed = reference::Pass(image, sx, sy, sw, sh, expected.data(), dest_stride);
        ASSERT_TRUE(pass.Run(sx, sy, sw, sh));
        ASSERT_EQ(pass.Slot(), removed);
        ASSERT_EQ(pass.destination, expected);
    }
}

TEST_P(FilterCoreAgainstReference, RunsToTheSkeleton) {
    std::mt19937 rng(99);
    for (int i = 0; i < 40; ++i) {
        RandomCase c = DrawImage(rng, 90);
        SCOPED_TRACE(c.label);
        // Copied first, because both runs thin their image in place.
        BitImage expected = c.image;
        const std::vector<int> expected_counts = reference::Run(expected);
        // Compares the count of each pass, not just the final image, so two runs that reach the
        // same skeleton by different steps still fail.
        EXPECT_EQ(RunPasses(c.image, 0, GetParam().row_kernel), expected_counts);
        EXPECT_EQ(c.image.bytes, expected.bytes);
    }
}

// The lambda puts the kernel's name in the test name in place of an index, as in
// WholeImages/Table.
INSTANTIATE_TEST_SUITE_P(Kernels, FilterCoreAgainstReference, ::testing::ValuesIn(kKernels),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FilterCore, ZeroSizesMeanTheWholeImage) {
    std::mt19937 rng(3);
    const BitImage image = thinning_test::RandomBlobs(rng, 45, 23, 1, 0.1);
    PassFixture implicit(image), explicit_sizes(image);
    ASSERT_TRUE(implicit.Run(0, 0, 0, 0));
    ASSERT_TRUE(explicit_sizes.Run(0, 0, 45, 23));
    // Two passes that did nothing would also agree, so some removals are required.
    EXPECT_GT(implicit.Slot(), 0);
    EXPECT_EQ(implicit.Slot(), explicit_sizes.Slot());
    EXPECT_EQ(implicit.destination, explicit_sizes.destination);
}

TEST(FilterCore, LastPartialByteIsCopiedWholeAndNothingBeyondIt) {
    // 13 pixels wide: the second byte of a row holds five pixels and three
    // bits of object garbage, which must neither act as pixels (the shape
    // touches the right edge, which repeats) nor be cleared.
    BitImage image = FromArt({".............", "........#####", "........#####", "............."});
    // Clears the low three bits of each row's second byte. A cleared bit is an object pixel, so
    // the unused bits now look like a shape that continues past the edge. The row stride is 2
    // bytes here.
    for (int y = 0; y < image.height; ++y) image.bytes[static_cast<std::size_t>(y) * 2 + 1] &= 0xF8;
    // A destination stride of 3 leaves one byte after the two that hold pixels; it must keep the
    // fill 0x5A.
    PassFixture pass(image, 3, 0x5A);
    std::vector<std::uint8_t> expected = pass.destination;
    const int removed = reference::Pass(image, 0, 0, 13, 4, expected.data(), 3);
    ASSERT_GT(removed, 0);
    ASSERT_TRUE(pass.Run());
    EXPECT_EQ(pass.Slot(), removed);
    EXPECT_EQ(pass.destination, expected);
    for (int y = 0; y < image.height; ++y) {
        // The three zero bits must arrive with the rest of the byte. Had the fill been left in
        // them they would read 2, since 0x5A & 0x07 is 2.
        EXPECT_EQ(pass.destination[static_cast<std::size_t>(y) * 3 + 1] & 0x07, 0) << "row " << y;
        EXPECT_EQ(pass.destination[static_cast<std::size_t>(y) * 3 + 2], 0x5A) << "row " << y;
    }
}

// A drawing, the pixels removed by each pass, and the drawing that remains. The last count is 0,
// the pass that finds nothing more to remove. For Bar10x3, 30 pixels less 22 leave the 8 drawn;
// for Rectangle9x7, 63 - 28 - 20 - 12 = 3.
struct KnownShape {
    const char* name;
    std::vector<std::string> before;
    std::vector<int> removed_per_pass;
    std::vector<std::string> after;
};

class KnownShapes : public ::testing::TestWithParam<KnownShape> {};

TEST_P(KnownShapes, ThinAsDrawn) {
    const KnownShape& shape = GetParam();
    for (const Kernel& kernel : kKernels) {
        SCOPED_TRACE(kernel.name);
        // Drawn again for each kernel, because RunPasses changes the image it is given.
        BitImage image = FromArt(shape.before);
        EXPECT_EQ(RunPasses(image, 0, kernel.row_kernel), shape.removed_per_pass);
        EXPECT_EQ(ToArt(image), shape.after);
    }
    // The reference is held to the same drawings, so a failure tells a wrong expectation or
    // reference from a wrong kernel.
    BitImage oracle = FromArt(shape.before);
    EXPECT_EQ(reference::Run(oracle), shape.removed_per_pass) << "the oracle disagrees";
}

// clang-format off
const KnownShape kKnownShapes[] = {
    {"Bar10x3",
     {"............", ".##########.", ".##########.", ".##########.", "............"},
     {22, 0},
     {"............", "............", "..########..", "............", "............"}},
    {"Bar8x2",
     {"..........", ".########.", ".########.", ".........."},
     {10, 0},
     {"..........", "..........", "..######..", ".........."}},
    {"Bar2x6",
     {"....", ".##.", ".##.", ".##.", ".##.", ".##.", ".##.", "...."},
     {8, 0},
     {"....", "....", "..#.", "..#.", "..#.", "..#.", "....", "...."}},
    {"Rectangle9x7",
     {"...........", ".#########.", ".#########.", ".#########.", ".#########.",
      ".#########.", ".#########.", ".#########.", "..........."},
     {28, 20, 12, 0},
     {"...........", "...........", "...........", "...........", "....###....",
      "...........", "...........", "...........", "..........."}},
    {"Block2x2", {"....", ".##.", ".##.", "...."}, {4, 0}, {"....", "....", "....", "...."}},
    {"IsolatedPixel", {"...", ".#.", "..."}, {0}, {"...", ".#.", "..."}},
    {"Diagonal",
     {"......", ".#....", "..#...", "...#..", "....#.", "......"},
     {0},
     {"......", ".#....", "..#...", "...#..", "....#.", "......"}},
    {"NoObjects", {".........", "........."}, {0}, {".........", "........."}},
    {"OneRowAllObjects", {"###########"}, {0}, {"###########"}},
    {"LineAlongBottomRow", {"..........", "..........", "..######.."}, {6, 0},
     {"..........", "..........", ".........."}},
    {"LineAlongRightColumn", {"....", "...#", "...#", "...#", "...#", "...."}, {4, 0},
     {"....", "....", "....", "....", "....", "...."}},
    {"EvenLineAlongTopRow", {"..########..", "............"}, {2, 2, 2, 2, 0},
     {"............", "............"}},
    {"OddLineAlongTopRow", {"..#####...", ".........."}, {2, 2, 0},
     {"....#.....", ".........."}},
    {"EvenLineAlongLeftColumn", {"...", "#..", "#..", "#..", "#..", "#..", "#..", "#..", "#..", "..."},
     {2, 2, 2, 2, 0},
     {"...", "...", "...", "...", "...", "...", "...", "...", "...", "..."}},
    {"OddLineAlongLeftColumn", {"...", "#..", "#..", "#..", "#..", "#..", "..."}, {2, 2, 0},
     {"...", "...", "...", "#..", "...", "...", "..."}},
    {"Bar8x3InTheLastRows",
     {"............", "............", "..########..", "..########..", "..########.."},
     {12, 8, 4, 0},
     {"............", "............", "............", "............", "............"}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Passes, KnownShapes, ::testing::ValuesIn(kKnownShapes),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
