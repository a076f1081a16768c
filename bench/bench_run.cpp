// Time to a full skeleton and where the time of a run goes.
//
// Skeleton: whole runs of the filter through its entry point, as a host
// starts them, on the benchmark images (filled random disks, about 35%
// object pixels) and on the bundled sample, with a given number of threads
// ("nCore!Threads"; 1 = the multi-core switch off, 0 = every logical
// processor of the machine). Counters: passes per run, threads allowed,
// input megapixels per second. Compare the rows of one image side by side:
// the speed-up of a thread count is the one-thread time over its time.
//
//   bench_run --benchmark_filter=Skeleton
//
// BM_RunToSkeleton, BM_RunWithoutPixelWork, BM_RefreshCopy: the run driver's
// band run (parallel/band_run.h) on images of filled disks for several
// processor counts, the same runs with a pass that does no pixel work (what
// the band run costs per pass: handing each step to the run's threads and
// waiting for its last rows, and once per run the threads' start and the
// copies in and out), and one block copy of the image, the refresh that runs
// no longer make before every pass. Counter "s/pass": the seconds of one
// pass (the reporter prints an inverted rate as a time, "7.1us").
//
// ToolkitExecuteFilterBox, ToolkitPassExecutorBoxes: the toolkit's box
// executor, which no run uses, for the filters of the same base.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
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
#include "thinning/thinning.h"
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

// --- the band run of every run ------------------------------------------------

using FilterSpace::filtersettings;

using bench_images::PackedImage;
using bench_images::RunRecord;

PackedImage DiskImage(int side) {
    return bench_images::PackedDisks(side);
}

const PackedImage& ImageOfSide(int side) {
    static const PackedImage small = DiskImage(1024);
    static const PackedImage large = DiskImage(8192);
    return side == 1024 ? small : large;
}

// A pass that only counts one removal, so that the driver keeps going until
// its limit: what is left is the run's cost around the pixel work.
bool EmptyPass(filtersettings* f, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
               FilterSpace::ProgressSemaphore*) {
    if (f->ChangeCounters[f->TaskIndex] >= 0) f->ChangeCounters[f->TaskIndex] += 1;
    return true;
}

void BM_RunToSkeleton(benchmark::State& state) {
    const PackedImage& image = ImageOfSide(static_cast<int>(state.range(0)));
    const auto processors = static_cast<std::int32_t>(state.range(1));
    std::vector<std::uint8_t> out(image.bytes.size());
    std::int32_t passes = 0;
    for (auto _ : state) {
        filtersettings f = RunRecord(image, out, processors > 1);
        passes = FilterSpace::RunFilterPasses(f, processors).passes;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["passes"] = passes;
    state.counters["s/pass"] = benchmark::Counter(
        passes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_RunWithoutPixelWork(benchmark::State& state) {
    const PackedImage& image = ImageOfSide(static_cast<int>(state.range(0)));
    const auto processors = static_cast<std::int32_t>(state.range(1));
    constexpr std::int32_t kPasses = 20;
    std::vector<std::uint8_t> out(image.bytes.size());
    for (auto _ : state) {
        filtersettings f = RunRecord(image, out, processors > 1);
        f.FilteringIterationsLimit = kPasses;
        FilterSpace::RunFilterPasses(f, processors, EmptyPass);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["s/pass"] = benchmark::Counter(
        kPasses, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One block copy of the image: what a refresh of a working copy would cost.
void BM_RefreshCopy(benchmark::State& state) {
    const PackedImage& image = ImageOfSide(static_cast<int>(state.range(0)));
    std::vector<std::uint8_t> copy(image.bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), image.bytes.data(), image.bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

// 1, 2, 4 and 8 processors as far as the machine has them, and all of them.
void Sizes(benchmark::internal::Benchmark* b) {
    const int all = static_cast<int>(FilterSpace::LogicalProcessors());
    for (const int side : {1024, 8192}) {
        for (int processors = 1; processors < all && processors <= 8; processors *= 2)
            b->Args({side, processors});
        b->Args({side, all});
    }
}

BENCHMARK(BM_RunToSkeleton)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RunWithoutPixelWork)->Apply(Sizes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RefreshCopy)->Arg(1024)->Arg(8192)->Unit(benchmark::kMillisecond);

// --- the toolkit's box executor (no run uses it) ------------------------------

// What one multi-core pass of the toolkit's box executor costs beyond the
// pass itself. ToolkitExecuteFilterBox: a call of the static executor, which
// lays out the image and starts and ends a pool of its own.
// ToolkitPassExecutorBoxes: passes of one PassExecutor, which keeps the
// layout and the pool from pass to pass, so what is left is the seam copies
// and the hand-over of the three phases.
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

void ToolkitExecuteFilterBox(benchmark::State& state) {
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

void ToolkitPassExecutorBoxes(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const auto processors = FilterSpace::LogicalProcessors();
    host_tree::HostImage image(side, side);
    FilterSpace::filtersettings f = MultiCoreRecord(image);
    FilterSpace::PassExecutor executor(processors);
    for (auto _ : state) benchmark::DoNotOptimize(executor.RunBoxes(&f, NothingToDo));
    state.counters["processors"] = processors;
}

BENCHMARK(ToolkitExecuteFilterBox)
    ->ArgName("side")
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(ToolkitPassExecutorBoxes)
    ->ArgName("side")
    ->Arg(1024)
    ->Arg(4096)
    ->Arg(8192)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
