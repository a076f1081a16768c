// The thinning pass: one pass over disk images of three sizes, and a whole
// run to the skeleton, on one thread. "table" runs the table-driven row
// kernel, the reference of every faster kernel; "filtercore" runs FilterCore
// with the kernel it picks by default; "topology" runs FilterCore with the
// topology-preserving rule, two steps a pass. BM_RuleSkeleton runs every rule
// of the rule table to its skeleton on 4096 x 4096 disks and strokes and
// reports the passes and the time of one pass ("time_per_pass"), the figure
// the rules are compared by.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "settings/filtersettings.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace {

struct PassSetup {
    reference::BitImage image;
    std::vector<std::uint8_t> output;
    std::int32_t slot = 0;
    FilterSpace::filtersettings record{};
    FilterSpace::RowKernel kernel;

    PassSetup(reference::BitImage source, FilterSpace::RowKernel row_kernel,
              FilterSpace::RuleId rule = FilterSpace::RuleId::Filter)
        : image(std::move(source)), output(image.bytes), kernel(row_kernel) {
        record.Rule = static_cast<std::int32_t>(rule);
        record.Width = image.width;
        record.Height = image.height;
        record.StrideIn = image.stride;
        record.StrideOut = image.stride;
        record.DataIn = image.bytes.data();
        record.DataOut = output.data();
        record.ChangeCounters = &slot;
    }

    std::int32_t Pass() {
        slot = 0;
        if (kernel == nullptr)
            FilterSpace::FilterCore(&record, 0, 0, 0, 0, nullptr);
        else
            FilterSpace::RunPass(&record, 0, 0, 0, 0, nullptr, kernel);
        return slot;
    }
};

void BM_OnePass(benchmark::State& state, FilterSpace::RowKernel kernel) {
    const auto side = static_cast<int>(state.range(0));
    PassSetup setup(bench_images::FilledDisks(side, side), kernel);
    std::int32_t removed = 0;
    for (auto _ : state) {
        removed = setup.Pass();
        benchmark::DoNotOptimize(setup.output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(side) * side);
    state.counters["removed"] = removed;
}

// Passes until one removes nothing, the working copy refreshed from the
// output before each pass as a run does it.
// A pass of a rule with sub-iterations is that many steps, each refreshed.
void RunToSkeleton(benchmark::State& state, const reference::BitImage& source,
                   FilterSpace::RowKernel kernel, FilterSpace::RuleId rule) {
    const auto side = static_cast<std::int64_t>(source.width);
    PassSetup setup(source, kernel, rule);
    const std::int32_t steps = FilterSpace::StepsPerPass(setup.record);
    int passes = 0;
    for (auto _ : state) {
        std::memcpy(setup.output.data(), source.bytes.data(), source.bytes.size());
        passes = 0;
        std::int32_t removed = 0;
        do {
            removed = 0;
            for (std::int32_t step = 0; step < steps; ++step) {
                setup.record.SubIteration = step;
                std::memcpy(setup.image.bytes.data(), setup.output.data(), setup.output.size());
                removed += setup.Pass();
            }
            ++passes;
        } while (removed != 0);
        benchmark::ClobberMemory();
    }
    state.counters["passes"] = passes;
    // The time of one pass: seconds per (pass x iteration).
    state.counters["time_per_pass"] = benchmark::Counter(
        passes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * side * source.height * passes);
}

void BM_FullSkeleton(benchmark::State& state, FilterSpace::RowKernel kernel,
                     bool preserve_topology) {
    const auto side = static_cast<int>(state.range(0));
    RunToSkeleton(state, bench_images::FilledDisks(side, side), kernel,
                  preserve_topology ? FilterSpace::RuleId::Topology : FilterSpace::RuleId::Filter);
}

// Every rule with the kernel FilterCore picks, one thread, 4096 x 4096.
void BM_RuleSkeleton(benchmark::State& state, FilterSpace::RuleId rule, bool strokes) {
    static const reference::BitImage disks = bench_images::FilledDisks(4096, 4096);
    static const reference::BitImage thick_strokes = bench_images::ThickStrokes(4096);
    RunToSkeleton(state, strokes ? thick_strokes : disks, nullptr, rule);
}

const int kRulesRegistered = [] {
    for (const FilterSpace::RuleDescription& rule : FilterSpace::Rules()) {
        for (const bool strokes : {false, true}) {
            const std::string name = std::string("BM_RuleSkeleton/") + std::string(rule.name) +
                                     (strokes ? "/strokes" : "/disks");
            benchmark::RegisterBenchmark(name.c_str(), BM_RuleSkeleton, rule.id, strokes)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    return 0;
}();

BENCHMARK_CAPTURE(BM_OnePass, table, FilterSpace::TableRowKernel)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_OnePass, filtercore, nullptr)
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FullSkeleton, table, FilterSpace::TableRowKernel, false)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FullSkeleton, filtercore, nullptr, false)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_FullSkeleton, topology, nullptr, true)
    ->Arg(2048)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
