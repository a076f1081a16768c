// The leptonica-4 and leptonica-8 rules against the installed Leptonica: each
// step's table against the structuring elements the library itself hands out
// (its thinning sets 1 and 5), on all 256 neighbourhoods; and whole runs of
// the exported plug-in against pixThinConnected on random images, at several
// iteration limits, on one thread and on many.

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "plugin/run_driver.h"
#include "support/run_support.h"
#include "thinning/rule_kernels.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace {

using FilterSpace::RuleId;

struct LeptonicaRule {
    RuleId rule;
    const char16_t* name;
    int connectivity;  // pixThinConnected's
    int thin_set;      // selaMakeThinSets' number for that connectivity
};

constexpr LeptonicaRule kRules[] = {
    {RuleId::LeptonicaThin4, u"leptonica-4", 4, 1},
    {RuleId::LeptonicaThin8, u"leptonica-8", 8, 5},
};

struct SelaDeleter {
    void operator()(SELA* sela) const { selaDestroy(&sela); }
};
struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using SelaPtr = std::unique_ptr<SELA, SelaDeleter>;
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

// A 3 x 3 element as Leptonica gives it: SEL_DONT_CARE, SEL_HIT or SEL_MISS.
using Element = std::array<std::array<int, 3>, 3>;

std::vector<Element> ThinSet(int number) {
    const SelaPtr sela(selaMakeThinSets(number, 0));
    std::vector<Element> elements;
    if (!sela) {
        ADD_FAILURE() << "selaMakeThinSets(" << number << ") gave nothing";
        return elements;
    }
    for (l_int32 i = 0; i < selaGetCount(sela.get()); ++i) {
        SEL* sel = selaGetSel(sela.get(), i);
        l_int32 sy = 0, sx = 0, cy = 0, cx = 0;
        selGetParameters(sel, &sy, &sx, &cy, &cx);
        EXPECT_EQ(sy, 3);
        EXPECT_EQ(sx, 3);
        EXPECT_EQ(cy, 1);
        EXPECT_EQ(cx, 1);
        Element e{};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) selGetElement(sel, y, x, &e[y][x]);
        elements.push_back(e);
    }
    return elements;
}

// The element turned one quarter turn clockwise.
Element TurnedClockwise(const Element& e) {
    Element t{};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) t[y][x] = e[2 - x][y];
    return t;
}

// Whether the element matches the window of `code` (bits 7 .. 0: NW, N, NE,
// W, E, SW, S, SE) around an object pixel.
bool Matches(const Element& e, unsigned code) {
    constexpr int kRow[8] = {0, 0, 0, 1, 1, 2, 2, 2};
    constexpr int kColumn[8] = {0, 1, 2, 0, 2, 0, 1, 2};
    if (e[1][1] == SEL_MISS) return false;
    for (int k = 0; k < 8; ++k) {
        const bool object = ((code >> (7 - k)) & 1U) != 0;
        const int want = e[kRow[k]][kColumn[k]];
        if ((want == SEL_HIT && !object) || (want == SEL_MISS && object)) return false;
    }
    return true;
}

TEST(Leptonica, StepTablesAreTheThinSetsTurned) {
    for (const LeptonicaRule& r : kRules) {
        std::vector<Element> elements = ThinSet(r.thin_set);
        ASSERT_FALSE(elements.empty());
        const auto steps = FilterSpace::NeighbourhoodSteps(r.rule);
        ASSERT_EQ(steps.size(), 4u);
        EXPECT_EQ(FilterSpace::RuleById(static_cast<std::int32_t>(r.rule))->border,
                  FilterSpace::Border::Background);
        for (std::size_t step = 0; step < 4; ++step) {
            for (unsigned code = 0; code < 256; ++code) {
                const bool expected =
                    std::any_of(elements.begin(), elements.end(),
                                [code](const Element& e) { return Matches(e, code); });
                EXPECT_EQ(steps[step][code], expected)
                    << "thin set " << r.thin_set << ", step " << step << ", code " << code;
            }
            for (Element& e : elements) e = TurnedClockwise(e);
        }
    }
}

// --- Whole runs ------------------------------------------------------------------------

using host_tree::HostImage;

bool IsObject(const HostImage& image, int x, int y) {
    return ((image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] >> (7 - x % 8)) &
            1U) == 0;
}

void SetObject(HostImage& image, int x, int y) {
    image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] &=
        static_cast<std::uint8_t>(~(0x80U >> (x % 8)));
}

// Noise of any density, disks (some over the edges), and rectangles that
// touch or cover the image's edges; random bytes in the row padding.
HostImage AnyImage(std::mt19937& rng, int width, int height) {
    HostImage image(width, height, (width + 7) / 8 + static_cast<int>(rng() % 3));
    for (std::uint8_t& b : image.bytes) b = static_cast<std::uint8_t>(rng());
    // Background inside the width first.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] |=
                static_cast<std::uint8_t>(0x80U >> (x % 8));
    const auto below = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const unsigned kind = rng() % 3;
    if (kind == 0) {
        const double density = std::uniform_real_distribution<double>(0.1, 0.9)(rng);
        std::bernoulli_distribution object(density);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (object(rng)) SetObject(image, x, y);
    } else if (kind == 1) {
        const int disks = 1 + width * height / 500;
        for (int d = 0; d < disks; ++d) {
            const int cx = below(width), cy = below(height),
                      r = 1 + below(1 + std::max(width, height) / 4);
            for (int y = std::max(0, cy - r); y <= std::min(height - 1, cy + r); ++y)
                for (int x = std::max(0, cx - r); x <= std::min(width - 1, cx + r); ++x)
                    if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) SetObject(image, x, y);
        }
    } else {
        const int shapes = 1 + below(5);
        for (int s = 0; s < shapes; ++s) {
            // Each rectangle runs from an edge or corner inwards.
            const int w = 1 + below(width), h = 1 + below(height);
            const int x0 = rng() % 2 != 0 ? 0 : width - w, y0 = rng() % 2 != 0 ? 0 : height - h;
            for (int y = y0; y < y0 + h; ++y)
                for (int x = x0; x < x0 + w; ++x) SetObject(image, x, y);
        }
        std::bernoulli_distribution hole(0.05);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (hole(rng))
                    image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] |=
                        static_cast<std::uint8_t>(0x80U >> (x % 8));
    }
    return image;
}

// pixThinConnected on the image, as a packed plug-in image of the same
// stride (padding background).
HostImage LeptonicaThin(const HostImage& image, int connectivity, int limit) {
    const PixPtr pix(pixCreate(image.width, image.height, 1));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (IsObject(image, x, y)) pixSetPixel(pix.get(), x, y, 1);
    const PixPtr thinned(pixThinConnected(pix.get(), L_THIN_FG, connectivity, limit));
    HostImage out(image.width, image.height, image.stride);
    if (!thinned) {
        ADD_FAILURE() << "pixThinConnected gave nothing";
        return out;
    }
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            l_uint32 v = 0;
            pixGetPixel(thinned.get(), x, y, &v);
            if (v != 0) SetObject(out, x, y);
        }
    return out;
}

// The first pixel where the two images differ, or "" when none does.
std::string FirstDifference(const HostImage& ours, const HostImage& theirs) {
    for (int y = 0; y < ours.height; ++y)
        for (int x = 0; x < ours.width; ++x)
            if (IsObject(ours, x, y) != IsObject(theirs, x, y))
                return "(" + std::to_string(x) + ", " + std::to_string(y) + "): ours " +
                       (IsObject(ours, x, y) ? "object" : "background");
    return "";
}

// A few hundred images from 1 x 1 to 200 x 200, most of them small, at the
// limits 1, 2, 3 and none: the plug-in run through its exported entry point on
// one thread, and the run driver with a thread for every row, give exactly
// pixThinConnected's pixels.
TEST(Leptonica, RunsArePixThinConnected) {
    setMsgSeverity(L_SEVERITY_NONE);
    std::mt19937 rng(2024);
    for (int i = 0; i < 300; ++i) {
        const int side = i % 5 == 0 ? 200 : 40;
        const int width = 1 + static_cast<int>(rng() % side),
                  height = 1 + static_cast<int>(rng() % side);
        const HostImage input = AnyImage(rng, width, height);
        for (const LeptonicaRule& r : kRules) {
            for (const std::int32_t limit : {0, 1, 2, 3}) {
                SCOPED_TRACE(::testing::Message()
                             << "image " << i << ", " << width << " x " << height
                             << ", connectivity " << r.connectivity << ", limit " << limit);
                const HostImage expected = LeptonicaThin(input, r.connectivity, limit);

                run_test::HostRun run(input, limit, 0);
                run.tree.SetText(u"Thinning!Rule", r.name);
                ASSERT_TRUE(run_test::ExecuteThroughExport(run.tree))
                    << run_test::Plugin::Get().last_error();
                ASSERT_EQ(FirstDifference(run.output, expected), "") << "one thread";

                HostImage working = input;
                HostImage output(width, height, input.stride);
                host_tree::Hooks hooks;
                FilterSpace::filtersettings f = run_test::RecordFor(working, output, hooks, 1);
                FilterSpace::InitFilter(&f);
                f.Rule = static_cast<std::int32_t>(r.rule);
                f.FilteringIterationsLimit = limit;
                const FilterSpace::RunOutcome outcome = FilterSpace::RunFilterPasses(
                    f, 8, FilterSpace::FilterCore, run_test::kThreadForAnyImage);
                ASSERT_EQ(FirstDifference(output, expected), "") << outcome.threads << " threads";
            }
        }
    }
}

}  // namespace
