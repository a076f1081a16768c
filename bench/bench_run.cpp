// Time to a full skeleton: whole runs of the filter, as a host starts them,
// on the benchmark images (filled random disks, about 35% object pixels),
// on one thread and on every logical processor of the machine.
//
//   bench_run --benchmark_filter=Skeleton
// Counters: passes per run, processors used, input megapixels per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "bench_images.h"
#include "plugin/image_filter.h"
#include "parallel/parallel.h"
#include "plugin/run_driver.h"
#include "support/host_tree.h"

namespace {

const reference::BitImage& Image(int side) {
    static std::map<int, std::unique_ptr<reference::BitImage>> images;
    auto& slot = images[side];
    if (!slot) slot = std::make_unique<reference::BitImage>(bench_images::FilledDisks(side, side));
    return *slot;
}

// processors 0: the machine's logical processor count.
void Skeleton(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto processors = state.range(1) == 0 ? FilterSpace::LogicalProcessors()
                                                : static_cast<std::int32_t>(state.range(1));
    const reference::BitImage& image = Image(side);
    host_tree::HostImage input(image.width, image.height, image.stride);
    input.bytes = image.bytes;
    host_tree::HostImage output(image.width, image.height, image.stride);
    host_tree::Hooks hooks;
    host_tree::HostTree tree;
    tree.AddPin(u"InputImage0", input.Pin());
    tree.AddPin(u"OutputImage0", output.Pin());
    tree.SetHooks(hooks, processors > 1 ? 1 : 0);
    tree.SetInt(u"FilteringIterationsLimit", 0);
    const auto block = tree.Marshal();

    for (auto _ : state) {
        const bool result = FilterSpace::ImageFilter::ExecuteFilter(block.get(), processors);
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }

    // One more run on the record, only to count its passes.
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = f.StrideOut = image.stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.DataIn = input.data();
    f.DataOut = output.data();
    f.nCoreEnabled = processors > 1 ? 1 : 0;
    const FilterSpace::RunOutcome outcome = FilterSpace::RunFilterPasses(f, processors);
    state.counters["passes"] = outcome.passes;
    state.counters["processors"] = processors;
    state.counters["Mpx/s"] = benchmark::Counter(
        static_cast<double>(side) * side * outcome.passes / 1e6 * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}

BENCHMARK(Skeleton)
    ->ArgNames({"side", "processors"})
    ->Args({4096, 1})
    ->Args({4096, 0})
    ->Args({8192, 1})
    ->Args({8192, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// What one multi-core pass costs beyond the pass itself. ExecutorOverhead: a
// call of the static executor, which lays out the image and starts and ends
// a pool of its own. ExecutorOverheadInRun: a pass of a run, whose executor
// keeps the layout and the pool from pass to pass, so what is left is the
// seam copies and the hand-over of the three phases.
bool NothingToDo(FilterSpace::filtersettings*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                 FilterSpace::ProgressSemaphore*) {
    return true;
}

// A multi-core run's record on `image`, as the driver sets it up.
FilterSpace::filtersettings MultiCoreRecord(host_tree::HostImage& image) {
    FilterSpace::filtersettings f{};
    f.Width = f.Height = image.width;
    f.StrideIn = f.StrideOut = image.stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.DataIn = f.DataOut = image.data();
    f.nCoreEnabled = 1;
    f.nCoreExecutionSize = 2;
    return f;
}

void ExecutorOverhead(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto processors = FilterSpace::LogicalProcessors();
    host_tree::HostImage image(side, side);
    FilterSpace::filtersettings f = MultiCoreRecord(image);
    for (auto _ : state) {
        benchmark::DoNotOptimize(FilterSpace::ParallelToolkit::ExecuteFilterBox(&f, NothingToDo, processors));
    }
    const FilterSpace::MultiThreadTaskVariables layout(&f, true, processors);
    state.counters["threads"] = (layout.Rows - 1) + (layout.Columns - 1) + layout.TaskCount();
    state.counters["processors"] = processors;
}

void ExecutorOverheadInRun(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto processors = FilterSpace::LogicalProcessors();
    host_tree::HostImage image(side, side);
    FilterSpace::filtersettings f = MultiCoreRecord(image);
    FilterSpace::PassExecutor executor(processors);
    for (auto _ : state) benchmark::DoNotOptimize(executor.RunBoxes(&f, NothingToDo));
    state.counters["processors"] = processors;
}

BENCHMARK(ExecutorOverhead)->ArgName("side")->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ExecutorOverheadInRun)->ArgName("side")->Arg(1024)->Arg(4096)->Arg(8192)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
