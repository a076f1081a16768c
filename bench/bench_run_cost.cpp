// Where the time of a whole run goes: runs to the skeleton on images of
// filled disks for several processor counts, the same runs with a pass that
// does no pixel work (what the driver costs per pass: handing each step to
// the run's threads and waiting for its last rows, and once per run the
// threads' start and the copies in and out), and one block copy of the
// image, the refresh that runs no longer make before every pass.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "bench_images.h"
#include "plugin/run_driver.h"
#include "thinning/thinning.h"

namespace {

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
    state.counters["ms_per_pass"] = benchmark::Counter(
        static_cast<double>(passes) * 1e-3,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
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
    state.counters["ms_per_pass"] =
        benchmark::Counter(kPasses * 1e-3, benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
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

}  // namespace
