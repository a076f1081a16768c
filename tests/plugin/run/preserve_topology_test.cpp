// A host that asks for the topology-preserving rule through the settings tree:
// the exported plug-in keeps every shape and hole, on one core and on many,
// and leaves a minimal skeleton; the progress counters end as usual.

#include <gtest/gtest.h>

#include <cstdint>

#include "plugin/image_filter.h"
#include "support/run_support.h"
#include "support/topology_count.h"

namespace run_test {
namespace {

host_tree::HostImage RunWithKey(const host_tree::HostImage& image, std::int32_t processors) {
    HostRun run(image, 0, 1);
    run.tree.SetInt(u"Thinning!PreserveTopology", 1);
    const auto block = run.tree.Marshal();
    EXPECT_TRUE(FilterSpace::ImageFilter::ExecuteFilter(block.get(), processors));
    EXPECT_EQ(run.hooks.processed, run.hooks.total);
    EXPECT_EQ(run.hooks.stop, 0);
    return run.output;
}

TEST(PreserveTopologyRun, TheKeyKeepsShapesAndHolesOnAnyNumberOfCores) {
    // Disks of every size, many cut by the image's edges, and noise.
    const host_tree::HostImage image = DisksAndNoise(173, 121, 2, 13, 25, 0.08);
    const reference::BitImage input = AsReference(image);

    HostRun run(image, 0, 1);
    run.tree.SetInt(u"Thinning!PreserveTopology", 1);
    ASSERT_TRUE(ExecuteThroughExport(run.tree));
    const reference::BitImage skeleton = AsReference(run.output);

    EXPECT_EQ(topology_count::CountTopology(skeleton), topology_count::CountTopology(input));
    EXPECT_TRUE(OnlyRemoved(image, run.output));
    EXPECT_EQ(topology_count::RedundantPixels(skeleton), 0);
    EXPECT_LT(skeleton.CountObjects(), input.CountObjects() / 4);
    for (const std::int32_t processors : {1, 3, 16})
        EXPECT_EQ(RunWithKey(image, processors).bytes, run.output.bytes)
            << processors << " processors";
}

}  // namespace
}  // namespace run_test
