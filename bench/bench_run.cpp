// Time to a full skeleton: whole runs of the filter through its entry point,
// as a host starts them, on the benchmark images (filled random disks, about
// 35% object pixels) and on the bundled sample, with a given number of
// threads ("nCore!Threads"; 1 = the multi-core switch off, 0 = every logical
// processor of the machine).
//
//   bench_run --benchmark_filter=Skeleton
// Counters: passes per run, threads allowed, input megapixels per second.
// Compare the rows of one image side by side: the speed-up of a thread count
// is the one-thread time over its time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_images.h"
#include "plugin/image_filter.h"
#include "plugin/run_driver.h"
#include "support/host_tree.h"
#include "thinning_filter.h"
#include "toolkit/parallel_toolkit.h"

namespace {

// The next number of a PBM header, past white space and comment lines.
int HeaderNumber(std::istream& in) {
    for (;;) {
        in >> std::ws;
        if (in.peek() != '#') break;
        std::string comment;
        std::getline(in, comment);
    }
    int value = 0;
    in >> value;
    return value;
}

// The bundled sample, a binary PBM file: its black pixels are the objects,
// 0 bits for the filter.
reference::BitImage Sample() {
    const std::string path = THINNING_SOURCE_DIR "/examples/sample.pbm";
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic;
    const int width = HeaderNumber(in), height = HeaderNumber(in);
    in.get();
    if (!in || magic != "P4" || width <= 0 || height <= 0)
        throw std::runtime_error(path + ": not a binary PBM file");
    reference::BitImage image(width, height);
    std::vector<char> rows(image.bytes.size());
    in.read(rows.data(), static_cast<std::streamsize>(rows.size()));
    if (!in) throw std::runtime_error(path + ": truncated");
    for (std::size_t i = 0; i < rows.size(); ++i)
        image.bytes[i] = static_cast<std::uint8_t>(~rows[i]);
    return image;
}

// side 0: the bundled sample image.
const reference::BitImage& Image(int side) {
    static std::map<int, std::unique_ptr<reference::BitImage>> images;
    auto& slot = images[side];
    if (slot) return *slot;
    if (side != 0) {
        slot = std::make_unique<reference::BitImage>(bench_images::FilledDisks(side, side));
        return *slot;
    }
    slot = std::make_unique<reference::BitImage>(Sample());
    return *slot;
}

void Skeleton(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto threads = static_cast<std::int32_t>(state.range(1));
    const reference::BitImage& image = Image(side);
    host_tree::HostImage input(image.width, image.height, image.stride);
    input.bytes = image.bytes;
    host_tree::HostImage output(image.width, image.height, image.stride);
    host_tree::Hooks hooks;
    std::int32_t passes = 0;
    host_tree::HostTree tree;
    tree.AddPin(u"" THINNING_KEY_INPUT_IMAGE, input.Pin());
    tree.AddPin(u"" THINNING_KEY_OUTPUT_IMAGE, output.Pin());
    tree.SetHooks(hooks, threads == 1 ? 0 : 1);
    tree.SetInt(u"" THINNING_KEY_NCORE_THREADS, threads);
    tree.SetAddress(u"" THINNING_KEY_PROCESSING_PASSES, &passes);
    tree.SetInt(u"" THINNING_KEY_ITERATIONS_LIMIT, 0);
    const auto block = tree.Marshal();

    for (auto _ : state) {
        const bool result = FilterSpace::ImageFilter::ExecuteFilter(block.get());
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    state.counters["passes"] = passes;
    state.counters["threads"] = threads == 0 ? FilterSpace::LogicalProcessors() : threads;
    state.counters["Mpx/s"] =
        benchmark::Counter(static_cast<double>(image.width) * image.height * passes / 1e6 *
                               static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

// One thread, 2, 4 and 8 threads (up to the machine's count), and all.
void ThreadCounts(benchmark::internal::Benchmark* b) {
    const int all = FilterSpace::LogicalProcessors();
    for (const int side : {0, 1024, 2048, 4096, 8192}) {
        for (int t = 1; t < all && t <= 8; t *= 2) b->Args({side, t});
        b->Args({side, 0});
    }
}

BENCHMARK(Skeleton)
    ->ArgNames({"side", "threads"})
    ->Apply(ThreadCounts)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

// What one multi-core pass costs beyond the pass itself. ExecutorOverhead: a
// call of the static executor, which lays out the image and starts and ends
// a pool of its own. ExecutorOverheadInRun: a pass of a run, whose executor
// keeps the layout and the pool from pass to pass, so what is left is the
// seam copies and the hand-over of the three phases.
bool NothingToDo(FilterSpace::filtersettings*, std::int32_t, std::int32_t, std::int32_t,
                 std::int32_t, FilterSpace::ProgressSemaphore*) {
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
        benchmark::DoNotOptimize(
            FilterSpace::ParallelToolkit::ExecuteFilterBox(&f, NothingToDo, processors));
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

BENCHMARK(ExecutorOverhead)
    ->ArgName("side")
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(ExecutorOverheadInRun)
    ->ArgName("side")
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
