// The rule table and every rule in it: names and lookups; every kernel of
// every rule against the rule's table form on random images and rectangles;
// each step of the rules that decide from the 3 x 3 window, on all 256
// neighbourhoods inside the image and at each edge and corner, against the
// step's definition; the peers' own tables where the peer publishes them;
// and whole runs: one core and many give the same bits, and the rules that
// claim to keep topology keep it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "support/topology_count.h"
#include "thinning/pass_fixture.h"
#include "thinning/pass_kernel.h"
#include "thinning/rule_kernels.h"
#include "thinning/rules.h"
#include "thinning/test_images.h"
#include "thinning/thinning.h"

namespace {

using FilterSpace::Border;
using FilterSpace::filtersettings;
using FilterSpace::PassKernel;
using FilterSpace::RowKernel;
using FilterSpace::RuleDescription;
using FilterSpace::RuleId;
using reference::BitImage;
using thinning_test::AnyImage;
using thinning_test::KernelName;
using thinning_test::RunStep;
using thinning_test::StepResult;

constexpr PassKernel kWordKernels[] = {PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512};

// --- The table ------------------------------------------------------------------

TEST(RuleTable, NamesOrderAndLookups) {
    const std::vector<std::string> expected = {
        "filter",           "topology",       "skimage-skeletonize", "skimage-thin",
        "opencv-zhangsuen", "opencv-guohall", "leptonica-4",         "leptonica-8"};
    const auto rules = FilterSpace::Rules();
    ASSERT_EQ(rules.size(), expected.size());
    for (std::size_t i = 0; i < rules.size(); ++i) {
        EXPECT_EQ(rules[i].name, expected[i]);
        EXPECT_EQ(static_cast<std::size_t>(rules[i].id), i);
        EXPECT_EQ(FilterSpace::RuleByName(expected[i]), &rules[i]);
        EXPECT_EQ(FilterSpace::RuleById(static_cast<std::int32_t>(i)), &rules[i]);
        EXPECT_FALSE(rules[i].description.empty());
        filtersettings f{};
        f.Rule = static_cast<std::int32_t>(i);
        EXPECT_EQ(FilterSpace::StepsPerPass(f), rules[i].steps);
    }
    EXPECT_EQ(FilterSpace::RuleByName("OpenCV-ZhangSuen"), &rules[4]);
    EXPECT_EQ(FilterSpace::RuleByName("zhangsuen"), nullptr);
    EXPECT_EQ(FilterSpace::RuleByName(""), nullptr);
    EXPECT_EQ(FilterSpace::RuleByName("filter "), nullptr);
    EXPECT_EQ(FilterSpace::RuleById(-1), nullptr);
    EXPECT_EQ(FilterSpace::RuleById(8), nullptr);
    EXPECT_EQ(FilterSpace::RuleNames(),
              "filter, topology, skimage-skeletonize, skimage-thin, opencv-zhangsuen, "
              "opencv-guohall, leptonica-4, leptonica-8");
    // A number that names no rule runs the filter's own rule, one step a pass.
    filtersettings f{};
    f.Rule = 99;
    EXPECT_EQ(&FilterSpace::RuleOf(f), &rules[0]);
    EXPECT_EQ(FilterSpace::StepsPerPass(f), 1);
}

// --- Steps run directly ------------------------------------------------------------

// One step over the whole image, written into a copy of it.
BitImage StepOnImage(RowKernel kernel, RuleId rule, const BitImage& image, int step) {
    BitImage out = image;
    std::int32_t removed = 0;
    filtersettings f = filter_record::PassRecord(image, out.bytes.data(), image.stride, &removed);
    f.Rule = static_cast<std::int32_t>(rule);
    f.SubIteration = step;
    EXPECT_TRUE(FilterSpace::RunPass(&f, 0, 0, 0, 0, nullptr, kernel));
    return out;
}

BitImage Strokes(std::mt19937& rng, int width, int height) {
    BitImage image(width, height);
    const int strokes = 1 + static_cast<int>(rng() % 6);
    for (int s = 0; s < strokes; ++s) {
        double x = rng() % static_cast<unsigned>(width), y = rng() % static_cast<unsigned>(height);
        const double dx = (static_cast<int>(rng() % 21) - 10) / 10.0;
        const double dy = (static_cast<int>(rng() % 21) - 10) / 10.0;
        const int thickness = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < 3 * (width + height); ++k, x += dx, y += dy)
            for (int ty = 0; ty < thickness; ++ty)
                for (int tx = 0; tx < thickness; ++tx) {
                    const int px = static_cast<int>(x) + tx, py = static_cast<int>(y) + ty;
                    if (px >= 0 && py >= 0 && px < width && py < height)
                        image.SetObject(px, py, true);
                }
    }
    return image;
}

class EveryRule : public ::testing::TestWithParam<RuleId> {
  protected:
    const RuleDescription& Rule() const {
        return *FilterSpace::RuleById(static_cast<std::int32_t>(GetParam()));
    }
};

std::string RuleTestName(const ::testing::TestParamInfo<RuleId>& info) {
    std::string name(FilterSpace::RuleById(static_cast<std::int32_t>(info.param))->name);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Every word kernel against the table form, every step, on random images of
// up to two AVX-512 strips and more and on rectangles as the executors cut
// them (left edge on a byte), with garbage in the padding; then on taller
// images where bands of background rows make the columns start and end
// their object rows anywhere in a run of rows.
TEST_P(EveryRule, WordKernelsEqualTheTableForm) {
    const RowKernel table = FilterSpace::RuleRowKernel(GetParam(), PassKernel::Table);
    ASSERT_NE(table, nullptr);
    for (const PassKernel kernel : kWordKernels) {
        const RowKernel word = FilterSpace::RuleRowKernel(GetParam(), kernel);
        if (word == nullptr) {
            std::printf("%s skipped: this processor does not run it\n", KernelName(kernel));
            continue;
        }
        std::mt19937 rng(1234 + static_cast<unsigned>(kernel) * 17 +
                         static_cast<unsigned>(GetParam()));
        for (int i = 0; i < 260; ++i) {
            const bool tall = i >= 220;
            const int width = 1 + static_cast<int>(rng() % (i < 120 ? 80 : 1300));
            const int height =
                tall ? 30 + static_cast<int>(rng() % 70) : 1 + static_cast<int>(rng() % 12);
            BitImage image = AnyImage(rng, width, height, Strokes);
            if (tall) {
                for (int band = 0; band < 3; ++band) {
                    const int top = static_cast<int>(rng() % static_cast<unsigned>(height));
                    const int rows = 1 + static_cast<int>(rng() % 20);
                    for (int y = top; y < std::min(height, top + rows); ++y)
                        for (int x = 0; x < width; ++x) image.SetObject(x, y, false);
                }
            }
            const int sx = 8 * static_cast<int>(rng() % (static_cast<unsigned>(width + 7) / 8));
            const int sw = 1 + static_cast<int>(rng() % static_cast<unsigned>(width - sx));
            const int sy = tall ? 0 : static_cast<int>(rng() % static_cast<unsigned>(height));
            const int sh =
                tall ? height : 1 + static_cast<int>(rng() % static_cast<unsigned>(height - sy));
            for (int step = 0; step < Rule().steps; ++step) {
                for (const bool whole : {true, false}) {
                    const int rx = whole ? 0 : sx, rw = whole ? width : sw;
                    const int ry = whole ? 0 : sy, rh = whole ? height : sh;
                    const StepResult expected =
                        RunStep(table, GetParam(), image, step, rx, ry, rw, rh);
                    const StepResult got = RunStep(word, GetParam(), image, step, rx, ry, rw, rh);
                    ASSERT_EQ(got.dest, expected.dest)
                        << KernelName(kernel) << ", " << width << " x " << height << ", rect " << rx
                        << "," << ry << " " << rw << " x " << rh << ", step " << step;
                    ASSERT_EQ(got.removed, expected.removed);
                }
            }
        }
    }
}

// A run on one core and on many: the same bits and passes, whatever the
// number of tasks the executors cut the image into.
TEST_P(EveryRule, OneCoreAndManyGiveTheSameBits) {
    std::mt19937 rng(77 + static_cast<unsigned>(GetParam()));
    for (int i = 0; i < 6; ++i) {
        const int width = 90 + static_cast<int>(rng() % 200),
                  height = 90 + static_cast<int>(rng() % 150);
        const BitImage input = AnyImage(rng, width, height, Strokes);
        SCOPED_TRACE(::testing::Message() << width << " x " << height);
        std::vector<std::uint8_t> first;
        std::int32_t first_passes = -1;
        for (const std::int32_t processors : {1, 2, 5, 16}) {
            const filter_record::RuleRun run =
                filter_record::RunRule(input, GetParam(), processors);
            if (first_passes < 0) {
                first = run.image.bytes;
                first_passes = run.passes;
            } else {
                EXPECT_EQ(run.image.bytes, first) << processors << " processors";
                EXPECT_EQ(run.passes, first_passes) << processors << " processors";
            }
        }
    }
}

// The rules that say they keep topology: no step changes the number of
// 8-connected shapes or of 4-connected holes, counted by flood fill with the
// image framed by background, and no step adds a pixel.
TEST_P(EveryRule, StepsKeepTopologyWhereTheRuleSaysSo) {
    if (!Rule().keeps_topology) GTEST_SKIP() << "the rule does not claim to keep topology";
    const RowKernel kernel = FilterSpace::RuleRowKernel(GetParam(), PassKernel::Auto);
    std::mt19937 rng(31 + static_cast<unsigned>(GetParam()));
    for (int i = 0; i < 150; ++i) {
        const int width = 1 + static_cast<int>(rng() % 48),
                  height = 1 + static_cast<int>(rng() % 48);
        BitImage image = AnyImage(rng, width, height, Strokes);
        const topology_count::Topology topology = topology_count::CountTopology(image);
        SCOPED_TRACE(::testing::Message() << width << " x " << height << ", " << topology);
        for (int pass = 0; pass < 200; ++pass) {
            bool changed = false;
            for (int step = 0; step < Rule().steps; ++step) {
                const BitImage next = StepOnImage(kernel, GetParam(), image, step);
                ASSERT_EQ(topology_count::CountTopology(next), topology)
                    << "pass " << pass + 1 << ", step " << step;
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x)
                        ASSERT_FALSE(next.IsObject(x, y) && !image.IsObject(x, y));
                changed = changed || next.bytes != image.bytes;
                image = next;
            }
            if (!changed) break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rules, EveryRule,
                         ::testing::Values(RuleId::Filter, RuleId::Topology,
                                           RuleId::SkimageSkeletonize, RuleId::SkimageThin,
                                           RuleId::OpencvZhangSuen, RuleId::OpencvGuoHall,
                                           RuleId::LeptonicaThin4, RuleId::LeptonicaThin8),
                         RuleTestName);

// --- The rules of the 3 x 3 window, code by code --------------------------------------

constexpr RuleId kWindowRules[] = {RuleId::SkimageSkeletonize, RuleId::SkimageThin,
                                   RuleId::OpencvZhangSuen,    RuleId::OpencvGuoHall,
                                   RuleId::LeptonicaThin4,     RuleId::LeptonicaThin8};

// Position (column, row) in the window of each code bit 7 .. 0.
constexpr int kColumn[8] = {0, 1, 2, 0, 2, 0, 1, 2};
constexpr int kRow[8] = {0, 0, 0, 1, 1, 2, 2, 2};

// Draws the window of `code` with its centre at (cx, cy) an object pixel;
// neighbours that fall outside the image are left out.
void DrawWindow(BitImage& image, int cx, int cy, unsigned code) {
    image.SetObject(cx, cy, true);
    for (int k = 0; k < 8; ++k) {
        const int x = cx + kColumn[k] - 1, y = cy + kRow[k] - 1;
        if (x >= 0 && y >= 0 && x < image.width && y < image.height)
            image.SetObject(x, y, ((code >> (7 - k)) & 1U) != 0);
    }
}

// The kernels to check, the table form first.
std::vector<std::pair<PassKernel, RowKernel>> KernelsOf(RuleId rule) {
    std::vector<std::pair<PassKernel, RowKernel>> kernels;
    for (const PassKernel k :
         {PassKernel::Table, PassKernel::Portable, PassKernel::Avx2, PassKernel::Avx512})
        if (const RowKernel row = FilterSpace::RuleRowKernel(rule, k)) kernels.emplace_back(k, row);
    return kernels;
}

// All 256 windows at once, each in a cell of its own (4 x 4 pixels, so no two
// windows touch), in an image of 20 cells a row: the centres fall on every
// column modulo 4 over the four offsets, across word boundaries, and none
// lies on the image's edge. Each centre goes exactly where the step's
// definition says it goes.
TEST(WindowRules, EveryStepOnEveryNeighbourhood) {
    constexpr int kCells = 20;
    for (const RuleId rule : kWindowRules) {
        const auto steps = FilterSpace::NeighbourhoodSteps(rule);
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(
                                    FilterSpace::RuleById(static_cast<std::int32_t>(rule))->steps));
        for (const auto& [kind, kernel] : KernelsOf(rule)) {
            for (int offset = 1; offset <= 4; ++offset) {
                BitImage image(4 * kCells + offset + 2, 4 * (256 / kCells + 1) + 2);
                for (unsigned code = 0; code < 256; ++code)
                    DrawWindow(image, offset + 1 + 4 * static_cast<int>(code % kCells),
                               2 + 4 * static_cast<int>(code / kCells), code);
                for (std::size_t step = 0; step < steps.size(); ++step) {
                    const BitImage after = StepOnImage(kernel, rule, image, static_cast<int>(step));
                    for (unsigned code = 0; code < 256; ++code) {
                        const int cx = offset + 1 + 4 * static_cast<int>(code % kCells);
                        const int cy = 2 + 4 * static_cast<int>(code / kCells);
                        EXPECT_EQ(!after.IsObject(cx, cy), steps[step][code])
                            << FilterSpace::RuleById(static_cast<std::int32_t>(rule))->name << ", "
                            << KernelName(kind) << ", step " << step << ", code " << code
                            << ", offset " << offset;
                    }
                }
            }
        }
    }
}

// The same at the image's edges and corners: the window's part beyond the
// edge is background under Border::Background, and under Border::Fixed a
// pixel on the edge never goes, whatever its neighbours. The images are just
// the part of the window inside them, so every kernel's edge handling decides.
TEST(WindowRules, EveryStepAtEachEdgeAndCorner) {
    struct Edge {
        const char* name;
        int cx, cy;             // the centre in the window's own 3 x 3 frame
        unsigned outside_bits;  // the code bits beyond the image
    };
    // Code bits: NW 0x80, N 0x40, NE 0x20, W 0x10, E 0x08, SW 0x04, S 0x02, SE 0x01.
    const Edge edges[] = {
        {"north", 1, 0, 0xE0},      {"south", 1, 1, 0x07},      {"west", 0, 1, 0x94},
        {"east", 1, 1, 0x29},       {"north-west", 0, 0, 0xF4}, {"north-east", 1, 0, 0xE9},
        {"south-west", 0, 1, 0x97}, {"south-east", 1, 1, 0x2F},
    };
    for (const RuleId rule : kWindowRules) {
        const RuleDescription& description =
            *FilterSpace::RuleById(static_cast<std::int32_t>(rule));
        const auto steps = FilterSpace::NeighbourhoodSteps(rule);
        for (const auto& [kind, kernel] : KernelsOf(rule)) {
            for (const Edge& edge : edges) {
                // The window's columns and rows that lie inside the image.
                const bool west = (edge.outside_bits & 0x10) != 0,
                           east = (edge.outside_bits & 0x08) != 0;
                const bool north = (edge.outside_bits & 0x40) != 0,
                           south = (edge.outside_bits & 0x02) != 0;
                const int width = 3 - (west ? 1 : 0) - (east ? 1 : 0);
                const int height = 3 - (north ? 1 : 0) - (south ? 1 : 0);
                for (unsigned code = 0; code < 256; ++code) {
                    if ((code & edge.outside_bits) != 0) continue;  // one drawing per inside part
                    BitImage image(width, height);
                    DrawWindow(image, edge.cx, edge.cy, code);
                    for (std::size_t step = 0; step < steps.size(); ++step) {
                        const BitImage after =
                            StepOnImage(kernel, rule, image, static_cast<int>(step));
                        const bool expected =
                            description.border == Border::Background && steps[step][code];
                        EXPECT_EQ(!after.IsObject(edge.cx, edge.cy), expected)
                            << description.name << ", " << KernelName(kind) << ", " << edge.name
                            << " edge, step " << step << ", code " << code;
                    }
                }
            }
        }
    }
}

// --- The peers' own definitions ----------------------------------------------------------

// scikit-image publishes its thin tables (G123_LUT for the first step,
// G123P_LUT for the second), indexed by the code with the weights
// [[8, 4, 2], [16, 0, 1], [32, 64, 128]] over the window. Read from the
// installed package, they must equal our steps on every code.
TEST(WindowRules, SkimageThinStepsAreScikitImagesTables) {
    const char* command =
        "/usr/bin/python3 -c \"from skimage.morphology import _skeletonize as s; "
        "print(''.join(str(int(v)) for v in s.G123_LUT)); "
        "print(''.join(str(int(v)) for v in s.G123P_LUT))\" 2>/dev/null";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    ASSERT_NE(pipe, nullptr);
    char line[2][300] = {};
    if (std::fgets(line[0], sizeof line[0], pipe.get()) == nullptr ||
        std::fgets(line[1], sizeof line[1], pipe.get()) == nullptr)
        GTEST_SKIP() << "scikit-image is not installed for /usr/bin/python3";
    // Our code bit of each of scikit-image's weights 1, 2, 4, ... 128:
    // E, NE, N, NW, W, SW, S, SE.
    constexpr unsigned kOurBit[8] = {0x08, 0x20, 0x40, 0x80, 0x10, 0x04, 0x02, 0x01};
    const auto steps = FilterSpace::NeighbourhoodSteps(RuleId::SkimageThin);
    for (int step = 0; step < 2; ++step) {
        ASSERT_GE(std::string(line[step]).size(), 256u);
        for (unsigned index = 0; index < 256; ++index) {
            unsigned code = 0;
            for (int k = 0; k < 8; ++k)
                if (((index >> k) & 1U) != 0) code |= kOurBit[k];
            EXPECT_EQ(steps[static_cast<std::size_t>(step)][code], line[step][index] == '1')
                << "step " << step << ", scikit-image index " << index;
        }
    }
}

// scikit-image's skeletonize keeps its table inside; these are its two steps
// as found by running it on every image of up to 4 x 3 pixels (entry i of a
// line: the code i is removed).
TEST(WindowRules, SkimageSkeletonizeStepsAreTheOnesFoundByRunningIt) {
    // Four lines of 64 codes each.
    const std::string found[2] = {
        "0000000100100001001000010000000000000000110100010000000000000000"
        "0000000010000000100010000000000010000000110000001000100000000000"
        "0000000000000000001010110000000000000000000000000000000000000000"
        "1000000010000000100010110000000010000000110000001000101011001000",
        "0000001101110011001110110000000100000000010100110000000000000001"
        "0000000011000000100000000000000000000000010100010000000000000000"
        "0000000000000000000010110000000100000000000000000000000000000000"
        "0000000000000000000010000000000010000000110100001000100000000000",
    };
    const auto steps = FilterSpace::NeighbourhoodSteps(RuleId::SkimageSkeletonize);
    for (int step = 0; step < 2; ++step) {
        ASSERT_EQ(found[step].size(), 256u);
        for (unsigned code = 0; code < 256; ++code)
            EXPECT_EQ(steps[static_cast<std::size_t>(step)][code], found[step][code] == '1')
                << "step " << step << ", code " << code;
    }
}

}  // namespace
