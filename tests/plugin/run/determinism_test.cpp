// A multi-core run gives the image of a single-threaded run, byte for byte,
// row padding and the bits beyond the width included, whatever the image,
// the iteration limit and the number of processors.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/image_filter.h"
#include "support/reference_pass.h"
#include "support/run_support.h"

namespace run_test {
namespace {

struct Shape {
    std::int32_t width, height, padding;
};

// Around the thresholds of the layout (9999, 10000, 19999 and 20000 pixels),
// narrow, wide and low, square and larger.
const Shape kShapes[] = {{99, 101, 1},    {100, 100, 0},   {7, 2857, 2},
                         {200, 100, 3},   {20, 2000, 1},   {8000, 100, 5},
                         {1000, 1000, 3}, {1203, 1101, 2}, {101, 1500, 4}};

std::vector<std::uint8_t> RunOn(const host_tree::HostImage& image, std::int32_t limit,
                                std::int32_t processors) {
    HostRun run(image, limit, 1);
    const auto block = run.tree.Marshal();
    FilterSpace::ImageFilter::ExecuteFilter(block.get(), processors);
    EXPECT_EQ(run.hooks.processed, run.hooks.total);
    EXPECT_EQ(run.hooks.stop, 0);
    return run.output.bytes;
}

TEST(Determinism, EveryProcessorCountGivesTheSingleThreadedImage) {
    std::uint32_t seed = 1;
    for (const Shape& shape : kShapes) {
        const host_tree::HostImage image =
            DisksAndNoise(shape.width, shape.height, shape.padding, seed++);
        for (const std::int32_t limit : {0, 1, 3}) {
            const std::vector<std::uint8_t> single = RunOn(image, limit, 1);
            if (static_cast<std::int64_t>(shape.width) * shape.height <= 20000) {
                reference::BitImage expected = AsReference(image);
                reference::Run(expected, limit);
                EXPECT_TRUE(single == expected.bytes)
                    << "single-threaded run against the reference";
            }
            for (const std::int32_t processors : {2, 3, 4, 7, 16}) {
                EXPECT_TRUE(RunOn(image, limit, processors) == single)
                    << shape.width << "x" << shape.height << " limit " << limit << " on "
                    << processors;
            }
        }
    }
}

// A task whose area removed nothing in one pass keeps working in the next:
// pixels at its edge can become removable once the tasks beside it have
// thinned their side.
TEST(Determinism, TasksThatRemovedNothingKeepWorking) {
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const host_tree::HostImage image =
            DisksAndNoise(200, 200, 0, seed, 6 + static_cast<int>(seed) % 30);
        const std::vector<std::uint8_t> single = RunOn(image, 0, 1);
        for (const std::int32_t processors : {2, 4})
            EXPECT_TRUE(RunOn(image, 0, processors) == single)
                << "seed " << seed << " on " << processors;
    }
}

}  // namespace
}  // namespace run_test
