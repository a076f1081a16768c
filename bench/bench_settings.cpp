// Marshalling and demarshalling of settings trees: a typical host tree (two
// image pins, the run-time hooks and a few settings) and a large flat-ish
// tree of 100,000 nodes. Reported per node, so that the two sizes compare.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include "settings/xml_node.h"
#include "support/settings_tree_walk.h"
#include "thinning_filter.h"

namespace {

using FilterSpace::MarshalledBlock;
using FilterSpace::xml_node;

// Adds one image pin under the root as a subtree of its own. Both pins go through here with the
// same geometry, so they differ only in tag, pin name and address. The tree is only marshalled and
// demarshalled here, so no pixel is read through the address.
void AddPin(xml_node& root, const char16_t* name, const char16_t* pin_name, std::int32_t address) {
    xml_node* pin = root.XmlAddTag(name);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_PIN_NAME, pin_name, false);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_WIDTH, 1920);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_HEIGHT, 1080);
    // One bit a pixel: 1920 / 8 = 240 bytes a row. Change it together with the width.
    pin->XmlSetChildValueByName(u"" THINNING_KEY_STRIDE, 240);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_PACKED, 1);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_INTERLEAVED, 1);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_CHANNEL_COUNT, 1);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_PIXEL_SIZE, 1);
    pin->XmlSetChildValueByName(u"" THINNING_KEY_DATA, address);
    // The channel entry hangs below its own tag, which makes the tree one level deeper here than
    // at the pin's other keys.
    pin->XmlAddTag(u"" THINNING_KEY_CHANNELS_BIT_ALLOCATION)
        ->XmlSetChildValueByName(u"" THINNING_KEY_CHANNEL0, 1);
}

// What a host passes to a run: both pins, the hooks and the filter's settings.
std::unique_ptr<xml_node> HostTree() {
    auto root = std::make_unique<xml_node>(nullptr, u"", u"", u"");
    AddPin(*root, u"" THINNING_KEY_INPUT_IMAGE, u"Input", -1073741824);
    AddPin(*root, u"" THINNING_KEY_OUTPUT_IMAGE, u"Output", 1879048192);
    root->XmlSetChildValueByName(u"" THINNING_KEY_PROCESSING_SIZE, 140733193);
    root->XmlSetChildValueByName(u"" THINNING_KEY_PROCESSING_PTR, 140733197);
    root->XmlSetChildValueByName(u"" THINNING_KEY_KILL_SIGNAL, 140733201);
    root->XmlSetChildValueByName(u"" THINNING_KEY_NCORE_ENABLED, 1);
    root->XmlSetChildValueByName(u"" THINNING_KEY_EXECUTION_SIZE, 2);
    root->XmlSetChildValueByName(u"" THINNING_KEY_ITERATIONS_LIMIT, 0);
    return root;
}

// 100,000 nodes: 1,000 groups under the root, each with 99 valued keys.
std::unique_ptr<xml_node> LargeTree() {
    auto root = std::make_unique<xml_node>(nullptr, u"", u"", u"");
    for (int group = 0; group < 1000; ++group) {
        xml_node* node = root->XmlAddTag(u"Group" + FilterSpace::FormatInt32(group));
        // Group 0 gets 98 keys, which makes room for the root in the round total: 1 root + 1,000
        // groups + 98 + 999 * 99 keys = 100,000 nodes.
        for (int key = 0; key < 99 - (group == 0 ? 1 : 0); ++key) {
            node->XmlAddTag(u"Key" + FilterSpace::FormatInt32(key))->XmlSetIntValue(key * 7919);
        }
    }
    return root;
}

// Call it after the timing loop, when state.iterations() holds the final count.
void Report(benchmark::State& state, std::size_t nodes, std::int32_t bytes) {
    state.counters["nodes"] = static_cast<double>(nodes);
    // The rate multiplies the nodes by the iterations and divides by the run's time; inverting it
    // gives time per node. 100,000 nodes at 10 ms an iteration come out as 100 ns.
    state.counters["ns_per_node"] = benchmark::Counter(
        static_cast<double>(nodes),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (bytes + 4));
}

void Marshal(benchmark::State& state, const xml_node& tree) {
    for (auto _ : state) {
        // The block lives for one iteration, so its destruction is timed along with the
        // marshalling.
        const MarshalledBlock block(tree.XML_Tree_Marshal());
        benchmark::DoNotOptimize(block.get());
    }
    Report(state, settings_tree::CountNodes(tree), tree.DangerousGetSize());
}

void DeMarshal(benchmark::State& state, const xml_node& tree) {
    // Marshalled once, outside the loop: every iteration reads the same block, and only building
    // and destroying the new tree is timed.
    const MarshalledBlock block(tree.XML_Tree_Marshal());
    for (auto _ : state) {
        const xml_node back(block.get());
        benchmark::DoNotOptimize(back.children.data());
    }
    Report(state, settings_tree::CountNodes(tree), tree.DangerousGetSize());
}

void BM_MarshalHostTree(benchmark::State& state) {
    // The temporary tree lives until the end of this full expression, so the reference stays valid
    // for the whole call, and building the tree stays out of the timing.
    Marshal(state, *HostTree());
}
void BM_DeMarshalHostTree(benchmark::State& state) {
    DeMarshal(state, *HostTree());
}
void BM_MarshalLargeTree(benchmark::State& state) {
    Marshal(state, *LargeTree());
}
void BM_DeMarshalLargeTree(benchmark::State& state) {
    DeMarshal(state, *LargeTree());
}

}  // namespace

BENCHMARK(BM_MarshalHostTree);
BENCHMARK(BM_DeMarshalHostTree);
BENCHMARK(BM_MarshalLargeTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeMarshalLargeTree)->Unit(benchmark::kMicrosecond);
