// A host that names a rule in the settings tree: the exported plug-in runs
// that rule's steps pass after pass, within the iteration limit, exactly as
// the rule's table form does them one step at a time; a name that is no
// rule's, or a topology key that contradicts the name, refuses the run and
// says why.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "plugin/image_filter.h"
#include "settings/utf8.h"
#include "support/run_support.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"

namespace run_test {
namespace {

// Passes of the rule's table form, each step on the image the step before
// left, until a pass removes nothing or `limit` passes are made.
reference::BitImage ThinStepByStep(const reference::BitImage& input, FilterSpace::RuleId rule,
                                   std::int32_t limit) {
    const FilterSpace::RowKernel table =
        FilterSpace::RuleRowKernel(rule, FilterSpace::PassKernel::Table);
    const std::int32_t steps = FilterSpace::RuleById(static_cast<std::int32_t>(rule))->steps;
    reference::BitImage image = input;
    for (std::int32_t pass = 0; limit == 0 || pass < limit; ++pass) {
        std::int32_t removed = 0;
        for (std::int32_t step = 0; step < steps; ++step) {
            reference::BitImage next = image;
            FilterSpace::filtersettings f{};
            f.Width = image.width;
            f.Height = image.height;
            f.StrideIn = f.StrideOut = image.stride;
            f.DataIn = image.bytes.data();
            f.DataOut = next.bytes.data();
            f.ChangeCounters = &removed;
            f.Rule = static_cast<std::int32_t>(rule);
            f.SubIteration = step;
            EXPECT_TRUE(FilterSpace::RunPass(&f, 0, 0, 0, 0, nullptr, table));
            image = next;
        }
        if (removed == 0) break;
    }
    return image;
}

bool SamePixels(const reference::BitImage& a, const reference::BitImage& b) {
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (a.IsObject(x, y) != b.IsObject(x, y)) return false;
    return true;
}

TEST(RuleRun, TheKeyRunsTheNamedRuleWithinTheLimit) {
    const host_tree::HostImage image = DisksAndNoise(151, 97, 1, 5, 18, 0.1);
    for (const FilterSpace::RuleDescription& rule : FilterSpace::Rules()) {
        // Upper case: the name is matched without regard to letter case.
        std::string shouted(rule.name);
        for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::int32_t limit : {1, 2, 3, 0}) {
            for (const std::int32_t ncore : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << rule.name << ", limit " << limit
                                                  << (ncore != 0 ? ", many cores" : ", one core"));
                HostRun run(image, limit, ncore);
                run.tree.SetText(u"Thinning!Rule", FilterSpace::FromUtf8(shouted));
                ASSERT_TRUE(ExecuteThroughExport(run.tree)) << Plugin::Get().last_error();
                EXPECT_TRUE(SamePixels(AsReference(run.output),
                                       ThinStepByStep(AsReference(image), rule.id, limit)));
                EXPECT_EQ(run.hooks.processed, run.hooks.total);
            }
        }
    }
}

TEST(RuleRun, RefusedTreesSayWhy) {
    const host_tree::HostImage image = Disks(40, 30, 0, 3);
    struct Case {
        const char* label;
        const char16_t* rule;
        std::int32_t preserve_topology;  // -1: no key
        const char* said;                // a part of ImageFilter_LastError
    };
    const Case cases[] = {
        {"unknown name", u"zhang-suen", -1,
         "\"Thinning!Rule\" is \"zhang-suen\"; the rules are filter, topology, "
         "skimage-skeletonize, skimage-thin, opencv-zhangsuen, opencv-guohall, leptonica-4, "
         "leptonica-8"},
        {"topology key beside another rule", u"filter", 1,
         "\"Thinning!PreserveTopology\" is nonzero, which asks for the \"topology\" rule, but "
         "\"Thinning!Rule\" is \"filter\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        HostRun run(image, 0, 1);
        run.tree.SetText(u"Thinning!Rule", c.rule);
        if (c.preserve_topology >= 0)
            run.tree.SetInt(u"Thinning!PreserveTopology", c.preserve_topology);
        const std::vector<std::uint8_t> before = run.output.bytes;
        EXPECT_FALSE(ExecuteThroughExport(run.tree));
        const std::string said = Plugin::Get().last_error();
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
        EXPECT_EQ(run.output.bytes, before) << "a refused run writes nothing";
    }
}

}  // namespace
}  // namespace run_test
