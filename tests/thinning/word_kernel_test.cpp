// The word-parallel row kernels against the plain reference pass: random
// images and rectangles of every shape the pass can be given, whole runs to
// the skeleton, and the edge cases of the pass run through each kernel.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "thinning/pass_fixture.h"
#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"
#include "thinning/word_kernel.h"
#include "thinning/word_kernel_impl.h"

namespace {

using FilterSpace::filtersettings;
using FilterSpace::PassKernel;
using reference::BitImage;
using thinning_test::KernelName;

// A pass over one rectangle through the pass frame with a given row kernel.
struct PassOutcome {
    std::vector<std::uint8_t> dest;
    std::int32_t slot = 0;
    bool result = false;
};

struct Rect {
    int x, y, w, h;
};

PassOutcome RunKernelPass(FilterSpace::RowKernel kernel, const BitImage& image, Rect r,
                          int dest_stride, std::uint8_t fill, std::int32_t slot = 0,
                          std::int32_t* stop_flag = nullptr) {
    PassOutcome out;
    out.dest.assign(static_cast<std::size_t>(dest_stride) * std::max(r.h, 1) + 16, fill);
    out.slot = slot;
    filtersettings f = filter_record::PassRecord(image, out.dest.data(), dest_stride, &out.slot);
    f.nCoreKillSignal = stop_flag;
    out.result = FilterSpace::RunPass(&f, r.x, r.y, r.w, r.h, nullptr, kernel);
    return out;
}

// Which pixels the reference rule removes in one pass over the whole image.
std::vector<std::uint8_t> ReferenceRemovals(const BitImage& image) {
    std::vector<std::uint8_t> removable(static_cast<std::size_t>(image.width) * image.height);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            removable[static_cast<std::size_t>(y) * image.width + x] =
                reference::Removable(image, x, y);
    return removable;
}

// The destination and count the pass must produce for one rectangle: the
// rows' bytes copied whole, then the reference removals set.
PassOutcome ExpectedPass(const BitImage& image, const std::vector<std::uint8_t>& removable, Rect r,
                         int dest_stride, std::uint8_t fill) {
    PassOutcome out;
    out.dest.assign(static_cast<std::size_t>(dest_stride) * std::max(r.h, 1) + 16, fill);
    const int row_bytes = (r.w + 7) / 8;
    for (int row = 0; row < r.h; ++row) {
        const int y = r.y + row;
        std::uint8_t* d = out.dest.data() + static_cast<std::size_t>(row) * dest_stride;
        std::copy_n(&image.bytes[static_cast<std::size_t>(y) * image.stride + r.x / 8], row_bytes,
                    d);
        for (int c = 0; c < r.w; ++c) {
            if (removable[static_cast<std::size_t>(y) * image.width + r.x + c] != 0) {
                d[c / 8] = static_cast<std::uint8_t>(d[c / 8] | (0x80 >> (c % 8)));
                ++out.slot;
            }
        }
    }
    out.result = true;
    return out;
}

// Random images with structure: noise of a given density, then filled disks
// and bars, so that passes meet edges, corners and lines two pixels thick.
BitImage RandomImage(std::mt19937& rng, int width, int height, int padding, double density) {
    BitImage image(width, height, (width + 7) / 8 + padding);
    std::uniform_int_distribution<int> byte(0, 255);
    // Padding bytes and the bits beyond the width hold anything.
    for (auto& b : image.bytes) b = static_cast<std::uint8_t>(byte(rng));
    std::bernoulli_distribution object(density);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.SetObject(x, y, object(rng));
    if (density > 0.0 && density < 1.0) {
        std::uniform_int_distribution<int> shapes(0, 3);
        const int count = shapes(rng);
        for (int s = 0; s < count; ++s) {
            std::uniform_int_distribution<int> px(0, width - 1), py(0, height - 1), size(1, 12);
            const int cx = px(rng), cy = py(rng), rad = size(rng);
            const bool fill = std::bernoulli_distribution(0.7)(rng);
            for (int y = std::max(0, cy - rad); y <= std::min(height - 1, cy + rad); ++y)
                for (int x = std::max(0, cx - rad); x <= std::min(width - 1, cx + rad); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad)
                        image.SetObject(x, y, fill);
        }
    }
    return image;
}

class WordKernelTest : public ::testing::TestWithParam<PassKernel> {
  protected:
    void SetUp() override {
        if (!FilterSpace::IsPassKernelAvailable(GetParam()))
            GTEST_SKIP() << KernelName(GetParam()) << " does not run on this processor";
        kernel_ = FilterSpace::RowKernelFor(GetParam());
    }

    // Runs the kernel on the rectangle and compares every destination byte
    // (those beyond the rectangle's bytes must keep the fill) and the count.
    void ExpectRectangle(const BitImage& image, const std::vector<std::uint8_t>& removable, Rect r,
                         int dest_padding, const std::string& what) {
        const int dest_stride = (r.w + 7) / 8 + dest_padding;
        const std::uint8_t fill = 0x5A;
        const PassOutcome want = ExpectedPass(image, removable, r, dest_stride, fill);
        const PassOutcome got = RunKernelPass(kernel_, image, r, dest_stride, fill);
        ASSERT_TRUE(got.result) << what;
        ASSERT_EQ(got.slot, want.slot) << what;
        const auto diff = std::mismatch(got.dest.begin(), got.dest.end(), want.dest.begin());
        ASSERT_TRUE(diff.first == got.dest.end())
            << what << ": first difference at destination byte " << (diff.first - got.dest.begin());
    }

    FilterSpace::RowKernel kernel_ = nullptr;
};

std::string Describe(const BitImage& image, Rect r, double density) {
    return std::to_string(image.width) + "x" + std::to_string(image.height) + " stride " +
           std::to_string(image.stride) + " density " + std::to_string(density) + ", rectangle (" +
           std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.w) + ", " +
           std::to_string(r.h) + ")";
}

constexpr double kDensities[] = {0.0, 0.03, 0.3, 0.5, 0.7, 0.97, 1.0};

// Every width from 1 to 300, every byte-aligned start column, rectangles to
// the right edge and ending inside the row, densities from empty to full.
TEST_P(WordKernelTest, MatchesReferenceOnEveryWidthAndStartColumn) {
    std::mt19937 rng(9001);
    for (int width = 1; width <= 300; ++width) {
        const double density = kDensities[width % std::size(kDensities)];
        const int height = std::uniform_int_distribution<int>(1, 5)(rng);
        const int padding = std::uniform_int_distribution<int>(0, 9)(rng);
        const BitImage image = RandomImage(rng, width, height, padding, density);
        const auto removable = ReferenceRemovals(image);
        for (int sx = 0; sx < width; sx += 8) {
            const int sy = std::uniform_int_distribution<int>(0, height - 1)(rng);
            const int sh = std::uniform_int_distribution<int>(1, height - sy)(rng);
            const Rect to_edge{sx, sy, width - sx, sh};
            ExpectRectangle(image, removable, to_edge, sx % 3, Describe(image, to_edge, density));
            const Rect inside{sx, 0, std::uniform_int_distribution<int>(1, width - sx)(rng),
                              height};
            ExpectRectangle(image, removable, inside, 1, Describe(image, inside, density));
        }
    }
}

// Rectangles of every width from 1 to 1100 (every remainder of the widest
// vector step, after zero, one and two whole steps), starting at every
// alignment to a word, ending inside the row or at the image's edge (with
// its padding bits and padding bytes), so that every tail length is taken
// with its right neighbour read from the row or standing in for the edge.
TEST_P(WordKernelTest, MatchesReferenceOnEveryTailLength) {
    std::mt19937 rng(4242);
    for (const int width : {1187, 1190, 1215, 1216}) {
        const BitImage image = RandomImage(rng, width, 3, 5, 0.5);
        const auto removable = ReferenceRemovals(image);
        for (int sx = 0; sx < 64; sx += 8) {
            for (int w = 1; sx + w <= width; ++w) {
                const Rect r{sx, 0, w, image.height};
                ExpectRectangle(image, removable, r, 1, Describe(image, r, 0.5));
            }
        }
        for (int x = 0; x < width; x += 8) {
            const Rect to_edge{x, 0, width - x, image.height};
            ExpectRectangle(image, removable, to_edge, 1, Describe(image, to_edge, 0.5));
        }
    }
}

// Wide rows, where the vector steps do most of the work, and tall narrow ones.
TEST_P(WordKernelTest, MatchesReferenceOnLargeImages) {
    std::mt19937 rng(77);
    const struct {
        int width, height;
    } sizes[] = {{1000, 6}, {2053, 4}, {4100, 3}, {9, 300}, {64, 200}, {577, 40}};
    for (const auto& size : sizes) {
        for (const double density : {0.05, 0.5, 0.95}) {
            const BitImage image = RandomImage(rng, size.width, size.height, 3, density);
            const auto removable = ReferenceRemovals(image);
            const Rect whole{0, 0, size.width, size.height};
            ExpectRectangle(image, removable, whole, 0, Describe(image, whole, density));
            for (int k = 0; k < 6; ++k) {
                const int sx = 8 * std::uniform_int_distribution<int>(0, (size.width - 1) / 8)(rng);
                const int sy = std::uniform_int_distribution<int>(0, size.height - 1)(rng);
                const Rect r{sx, sy, std::uniform_int_distribution<int>(1, size.width - sx)(rng),
                             std::uniform_int_distribution<int>(1, size.height - sy)(rng)};
                ExpectRectangle(image, removable, r, 2, Describe(image, r, density));
            }
        }
    }
}

// One call of the kernel over more rows than a pass hands it at once, the
// destination rows further apart than their bytes.
TEST_P(WordKernelTest, OneCallDecidesManyRows) {
    std::mt19937 rng(31);
    for (const double density : {0.3, 0.95}) {
        const BitImage image = RandomImage(rng, 700, 150, 2, density);
        const auto removable = ReferenceRemovals(image);
        for (const Rect r : {Rect{0, 0, 700, 150}, Rect{8, 3, 600, 141}, Rect{256, 70, 444, 80}}) {
            const int dest_stride = (r.w + 7) / 8 + 5;
            const PassOutcome want = ExpectedPass(image, removable, r, dest_stride, 0x5A);
            std::vector<std::uint8_t> dest(want.dest.size(), 0x5A);
            for (int row = 0; row < r.h; ++row)
                std::copy_n(
                    &image.bytes[static_cast<std::size_t>(r.y + row) * image.stride + r.x / 8],
                    (r.w + 7) / 8, dest.data() + static_cast<std::size_t>(row) * dest_stride);
            filtersettings f{};
            FilterSpace::InitFilter(&f);
            const FilterSpace::WorkingImage working{image.bytes.data(), image.width, image.height,
                                                    image.stride};
            const std::int32_t removed =
                kernel_(f, working, r.x, r.y, r.w, r.h, dest.data(), dest_stride);
            const std::string what = Describe(image, r, density);
            EXPECT_EQ(removed, want.slot) << what;
            EXPECT_EQ(dest, want.dest) << what;
        }
    }
}

// Passes with the kernel until one removes nothing, like the single-thread
// driver; returns the count of every pass.
std::vector<int> RunToSkeleton(FilterSpace::RowKernel kernel, BitImage& image) {
    std::vector<int> counts;
    for (;;) {
        const PassOutcome pass =
            RunKernelPass(kernel, image, {0, 0, image.width, image.height}, image.stride, 0);
        // Only the rows' pixel bytes: the padding of the strides stays.
        const int row_bytes = (image.width + 7) / 8;
        for (int y = 0; y < image.height; ++y)
            std::copy_n(pass.dest.begin() + static_cast<std::ptrdiff_t>(y) * image.stride,
                        row_bytes,
                        image.bytes.begin() + static_cast<std::ptrdiff_t>(y) * image.stride);
        counts.push_back(pass.slot);
        if (pass.slot == 0) return counts;
    }
}

TEST_P(WordKernelTest, RunsToTheReferenceSkeleton) {
    std::mt19937 rng(4242);
    const struct {
        int width, height;
        double density;
    } cases[] = {{200, 150, 0.6}, {67, 300, 0.5}, {1031, 37, 0.8}, {130, 130, 0.97}, {513, 9, 0.4}};
    for (const auto& c : cases) {
        BitImage image = RandomImage(rng, c.width, c.height, 1, c.density);
        // Grow the noise into solid blobs so that the run takes many passes.
        for (int s = 0; s < 12; ++s) {
            std::uniform_int_distribution<int> px(0, c.width - 1), py(0, c.height - 1), size(3, 30);
            const int cx = px(rng), cy = py(rng), rad = size(rng);
            for (int y = std::max(0, cy - rad); y <= std::min(c.height - 1, cy + rad); ++y)
                for (int x = std::max(0, cx - rad); x <= std::min(c.width - 1, cx + rad); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= rad * rad)
                        image.SetObject(x, y, true);
        }
        BitImage expected = image;
        const std::vector<int> want = reference::Run(expected);
        const std::vector<int> got = RunToSkeleton(kernel_, image);
        EXPECT_EQ(got, want) << c.width << "x" << c.height;
        EXPECT_EQ(image.bytes, expected.bytes) << c.width << "x" << c.height;
        EXPECT_GT(want.size(), 3U) << "the image should need several passes";
    }
}

BitImage FromRows(const std::vector<std::string>& rows) {
    BitImage image(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) image.SetObject(x, y, rows[y][x] == '#');
    return image;
}

// Edge lines, one-row and one-column images, each run to the end with the
// kernel; where the rules fix the counts per pass, the reference is held to
// them as well.
TEST_P(WordKernelTest, EdgeCasesRunAsTheRulesSay) {
    auto line = [](int width, int height, int x0, int y0, int dx, int dy, int length) {
        BitImage image(width, height);
        for (int i = 0; i < length; ++i) image.SetObject(x0 + i * dx, y0 + i * dy, true);
        return image;
    };
    const struct {
        const char* name;
        BitImage image;
        std::vector<int> counts;
    } cases[] = {
        {"top row, even length", line(80, 5, 30, 0, 1, 0, 8), {2, 2, 2, 2, 0}},
        {"top row, odd length", line(80, 5, 70, 0, 1, 0, 5), {2, 2, 0}},
        {"left column, even length", line(70, 20, 0, 3, 0, 1, 8), {2, 2, 2, 2, 0}},
        {"bottom row", line(130, 4, 60, 3, 1, 0, 10), {10, 0}},
        {"right column", line(67, 12, 66, 2, 0, 1, 6), {6, 0}},
        {"one full row", FromRows({std::string(150, '#')}), {0}},
        {"one column", line(1, 40, 0, 5, 0, 1, 10), {}},
        {"one row", line(90, 1, 20, 0, 1, 0, 9), {}},
        {"bar in the last rows",
         FromRows({"..........", ".########.", ".########.", ".########."}),
         {12, 8, 4, 0}},
        {"filled rectangle",
         FromRows({"...........", ".#########.", ".#########.", ".#########.", ".#########.",
                   ".#########.", ".#########.", ".#########.", "..........."}),
         {28, 20, 12, 0}},
    };
    for (const auto& c : cases) {
        BitImage image = c.image;
        BitImage expected = c.image;
        const std::vector<int> want = reference::Run(expected);
        if (!c.counts.empty()) {
            EXPECT_EQ(want, c.counts) << c.name << " (reference)";
        }
        EXPECT_EQ(RunToSkeleton(kernel_, image), want) << c.name;
        EXPECT_EQ(image.bytes, expected.bytes) << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kernels, WordKernelTest,
                         ::testing::Values(PassKernel::Portable, PassKernel::Avx2,
                                           PassKernel::Avx512),
                         [](const auto& info) { return KernelName(info.param); });

// Lane types of eight and four words in plain integer arithmetic, put
// together as the AVX-512 kernel puts its own (eight-word strips, then
// four-word ones, then single words), so that the strips' hand-over from one
// lane type to the next runs on every processor.
template <int kCount>
struct PlainLanes {
    using Word = FilterSpace::Word;
    struct V {
        std::array<Word, kCount> w{};
        template <class F>
        friend V Each(V a, F f) {
            for (Word& x : a.w) x = f(x);
            return a;
        }
        template <class F>
        friend V Both(V a, const V& b, F f) {
            for (int i = 0; i < kCount; ++i) a.w[i] = f(a.w[i], b.w[i]);
            return a;
        }
        friend V operator~(V a) {
            return Each(a, [](Word x) { return ~x; });
        }
        friend V operator>>(V a, int k) {
            return Each(a, [k](Word x) { return x >> k; });
        }
        friend V operator<<(V a, int k) {
            return Each(a, [k](Word x) { return x << k; });
        }
        friend V operator&(V a, const V& b) {
            return Both(a, b, [](Word x, Word y) { return x & y; });
        }
        friend V operator|(V a, const V& b) {
            return Both(a, b, [](Word x, Word y) { return x | y; });
        }
        friend V operator^(V a, const V& b) {
            return Both(a, b, [](Word x, Word y) { return x ^ y; });
        }
        V& operator&=(const V& b) { return *this = *this & b; }
    };
    static constexpr int kWords = kCount;
    static V Load(const std::uint8_t* p) {
        V v;
        for (int i = 0; i < kCount; ++i) v.w[i] = FilterSpace::WordLanes::Load(p + 8 * i);
        return v;
    }
    static bool None(const V& v) {
        return std::all_of(v.w.begin(), v.w.end(), [](Word x) { return x == 0; });
    }
    static bool All(const V& v) {
        return std::all_of(v.w.begin(), v.w.end(), [](Word x) { return x == ~Word{0}; });
    }
    static V Splat(Word x) {
        V v;
        v.w.fill(x);
        return v;
    }
    static V Before(const V& v, const V& before) {
        V r;
        r.w[0] = before.w[kCount - 1];
        for (int i = 1; i < kCount; ++i) r.w[i] = v.w[i - 1];
        return r;
    }
    static V After(const V& v, const V& after) {
        V r;
        for (int i = 0; i + 1 < kCount; ++i) r.w[i] = v.w[i + 1];
        r.w[kCount - 1] = after.w[0];
        return r;
    }
    static Word FirstBit(const V& v) { return v.w[0] >> 63; }
    static Word LastBit(const V& v) { return v.w[kCount - 1] & 1U; }
    static std::int32_t OrInto(std::uint8_t* dest, const V& removals) {
        std::int32_t count = 0;
        for (int i = 0; i < kCount; ++i)
            count += FilterSpace::WordLanes::OrInto(dest + 8 * i, removals.w[i]);
        return count;
    }
};

std::int32_t EightThenFourWords(const filtersettings& /*f*/, const FilterSpace::WorkingImage& image,
                                std::int32_t sx, std::int32_t y, std::int32_t w, std::int32_t rows,
                                std::uint8_t* dest, std::int32_t dest_stride) {
    return FilterSpace::WordRowKernelWith<PlainLanes<8>, PlainLanes<4>>(image, sx, y, w, rows, dest,
                                                                        dest_stride);
}

// Widths around one and two eight-word strips, with and without a four-word
// strip and single words after them, rectangles from several start columns.
TEST(StripLaneTypes, EightThenFourWordStripsMatchTheReference) {
    std::mt19937 rng(808);
    for (const int width : {200, 512, 520, 767, 768, 1023, 1100, 1536, 1599}) {
        for (const double density : {0.1, 0.6}) {
            const BitImage image = RandomImage(rng, width, 45, 3, density);
            const auto removable = ReferenceRemovals(image);
            for (const int sx : {0, 8, 64, 256}) {
                if (sx >= width) continue;
                for (const Rect r : {Rect{sx, 0, width - sx, image.height},
                                     Rect{sx, 7, (width - sx) / 2 + 1, 30}}) {
                    const int dest_stride = (r.w + 7) / 8 + 1;
                    const PassOutcome want = ExpectedPass(image, removable, r, dest_stride, 0xC3);
                    const PassOutcome got =
                        RunKernelPass(EightThenFourWords, image, r, dest_stride, 0xC3);
                    const std::string what = Describe(image, r, density);
                    ASSERT_TRUE(got.result) << what;
                    EXPECT_EQ(got.slot, want.slot) << what;
                    EXPECT_EQ(got.dest, want.dest) << what;
                }
            }
        }
    }
}

// The selection FilterCore runs with: every available kernel can be chosen,
// an unavailable one changes nothing, and FilterCore then gives that
// kernel's frame behaviour (retired slot, stop flag) unchanged.
class SelectedKernelTest : public ::testing::TestWithParam<PassKernel> {
  protected:
    void SetUp() override {
        if (!FilterSpace::IsPassKernelAvailable(GetParam()))
            GTEST_SKIP() << KernelName(GetParam()) << " does not run on this processor";
        ASSERT_TRUE(FilterSpace::SelectPassKernel(GetParam()));
    }
    void TearDown() override { FilterSpace::SelectPassKernel(PassKernel::Auto); }
};

TEST_P(SelectedKernelTest, FilterCoreRunsTheSelectedKernel) {
    if (GetParam() == PassKernel::Auto) {
        EXPECT_NE(FilterSpace::SelectedPassKernel(), PassKernel::Auto);
    } else {
        EXPECT_EQ(FilterSpace::SelectedPassKernel(), GetParam());
    }
    std::mt19937 rng(5);
    BitImage image = RandomImage(rng, 203, 41, 2, 0.6);
    BitImage expected = image;
    const int want = reference::WholePass(expected);
    std::vector<std::uint8_t> dest = image.bytes;  // the padding is not the pass's to write
    std::int32_t slot = 5;
    filtersettings f = filter_record::PassRecord(image, dest.data(), image.stride, &slot);
    ASSERT_TRUE(FilterSpace::FilterCore(&f, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(slot, 5 + want);
    EXPECT_EQ(dest, expected.bytes);
    // The tables are still filled at every call.
    EXPECT_EQ(f.NeighbourCountTable[0xFF], 8);
    EXPECT_EQ(f.TransitionTable[0x5A], 4);
}

TEST_P(SelectedKernelTest, RetiredSlotOnlyCopies) {
    std::mt19937 rng(6);
    BitImage image = RandomImage(rng, 150, 20, 0, 0.5);
    std::vector<std::uint8_t> dest(image.bytes.size(), 0);
    std::int32_t slot = -1;
    filtersettings f = filter_record::PassRecord(image, dest.data(), image.stride, &slot);
    ASSERT_TRUE(FilterSpace::FilterCore(&f, 0, 0, 0, 0, nullptr));
    EXPECT_EQ(slot, -1);
    EXPECT_EQ(dest, image.bytes);
}

TEST_P(SelectedKernelTest, StopFlagEndsThePassAfterTheFirstRow) {
    BitImage image = FromRows({"........", ".######.", ".######.", ".######.", "........"});
    BitImage expected = image;
    const auto removable = ReferenceRemovals(image);
    std::vector<std::uint8_t> dest(image.bytes.size(), 0xEE);
    std::int32_t slot = 0;
    std::int32_t stop = 1;
    filtersettings f = filter_record::PassRecord(image, dest.data(), image.stride, &slot);
    f.nCoreKillSignal = &stop;
    ASSERT_TRUE(FilterSpace::FilterCore(&f, 0, 1, 8, 3, nullptr));
    // Only image row 1 was processed: its top-row pixels but the two ends go.
    int first_row = 0;
    for (int x = 0; x < 8; ++x) first_row += removable[8 + x];
    EXPECT_EQ(slot, first_row);
    EXPECT_GT(first_row, 0);
    std::uint8_t row = image.bytes[1];
    for (int x = 0; x < 8; ++x)
        if (removable[8 + x] != 0) row = static_cast<std::uint8_t>(row | (0x80 >> x));
    EXPECT_EQ(dest[0], row);
    EXPECT_EQ(dest[1], 0xEE);
    EXPECT_EQ(dest[2], 0xEE);
}

INSTANTIATE_TEST_SUITE_P(Kernels, SelectedKernelTest,
                         ::testing::Values(PassKernel::Auto, PassKernel::Table,
                                           PassKernel::Portable, PassKernel::Avx2,
                                           PassKernel::Avx512),
                         [](const auto& info) { return KernelName(info.param); });

TEST(PassKernelChoice, UnavailableKernelChangesNothing) {
    const PassKernel before = FilterSpace::SelectedPassKernel();
    for (const PassKernel k : {PassKernel::Avx2, PassKernel::Avx512}) {
        if (FilterSpace::IsPassKernelAvailable(k)) continue;
        EXPECT_FALSE(FilterSpace::SelectPassKernel(k));
        EXPECT_EQ(FilterSpace::SelectedPassKernel(), before);
    }
    EXPECT_TRUE(FilterSpace::IsPassKernelAvailable(PassKernel::Portable));
    EXPECT_TRUE(FilterSpace::IsPassKernelAvailable(PassKernel::Table));
    EXPECT_NE(FilterSpace::SelectedPassKernel(), PassKernel::Auto);
}

}  // namespace
