// The thinning engine on one thread, with no plug-in around it.
//
// Kernels: one pass over an 8192 x 8192 image of filled disks for the
// table-driven row kernel and each word-parallel kernel this processor runs
// (BM_Pass), beside the memory bound of a pass, one packed image read and one
// written with memcpy (BM_MemcpyBound); items are pixels, so items_per_second
// of a pass and of the memcpy bound compare directly. BM_PassColumns cuts a
// pass into the column blocks and seams of the box-mode executor;
// BM_InitFilter times the tables every pass call rebuilds.
//
// Passes and skeletons: one pass over disk images of three sizes
// (BM_OnePass), and a whole run to the skeleton (BM_FullSkeleton). "table"
// runs the table-driven row kernel, the reference of every faster kernel;
// "filtercore" runs FilterCore with the kernel it picks by default;
// "topology" runs FilterCore with the topology-preserving rule, two steps a
// pass. BM_RuleSkeleton runs every rule of the rule table to its skeleton on
// 4096 x 4096 disks and strokes and reports the passes and the time of one
// pass ("time_per_pass"), the figure the rules are compared by.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "settings/filtersettings.h"
#include "support/filter_record.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"
#include "thinning/word_kernel.h"

namespace {

// --- Kernels ---------------------------------------------------------------

using FilterSpace::PassKernel;

constexpr int kSide = 8192;

using bench_images::PackedImage;

PackedImage DiskImage(int side) {
    return bench_images::PackedDisks(side);
}

const PackedImage& BenchImage() {
    static const PackedImage image = DiskImage(kSide);
    return image;
}

void BM_Pass(benchmark::State& state, PassKernel kernel) {
    const FilterSpace::RowKernel row_kernel = FilterSpace::RowKernelFor(kernel);
    if (row_kernel == nullptr) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    const PackedImage& image = BenchImage();
    std::vector<std::uint8_t> out(image.bytes.size());
    std::int32_t slot = 0;
    FilterSpace::filtersettings f =
        filter_record::PassRecord(image, out.data(), image.stride, &slot);
    for (auto _ : state) {
        slot = 0;
        FilterSpace::RunPass(&f, 0, 0, 0, 0, nullptr, row_kernel);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["removed"] = slot;
    state.SetItemsProcessed(state.iterations() * image.width * image.height);
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(image.bytes.size()));
}

// The column layout of a box-mode pass: `blocks` column blocks (widths
// multiples of 8) with an 8-pixel column seam between neighbours, each block
// and seam a full-height rectangle.
std::vector<std::pair<int, int>> ColumnRectangles(int width, int blocks) {
    constexpr int kSeam = 8;
    const int block_width = ((width - (blocks - 1) * kSeam) / blocks) / 8 * 8;
    std::vector<std::pair<int, int>> rects;  // (x, width)
    int x = 0;
    for (int b = 0; b < blocks; ++b) {
        const int w = b + 1 < blocks ? block_width : width - x;
        rects.emplace_back(x, w);
        x += w;
        if (b + 1 < blocks) {
            rects.emplace_back(x, kSeam);
            x += kSeam;
        }
    }
    return rects;
}

// One pass over a 4096 x 4096 image, one thread, either as one full-width
// rectangle or cut into 15 column blocks and their seams as the box-mode
// executor lays them out: each rectangle writes into the output at its first
// byte, rows StrideOut apart.
void BM_PassColumns(benchmark::State& state, PassKernel kernel) {
    const FilterSpace::RowKernel row_kernel = FilterSpace::RowKernelFor(kernel);
    if (row_kernel == nullptr) {
        state.SkipWithError("this processor does not run the kernel");
        return;
    }
    static const PackedImage image = DiskImage(4096);
    const int blocks = static_cast<int>(state.range(0));
    const auto rects = blocks <= 1 ? std::vector<std::pair<int, int>>{{0, image.width}}
                                   : ColumnRectangles(image.width, blocks);
    std::vector<std::uint8_t> out(image.bytes.size());
    std::int32_t slot = 0;
    // Each rectangle's destination is set in the loop.
    FilterSpace::filtersettings f = filter_record::PassRecord(image, nullptr, image.stride, &slot);
    for (auto _ : state) {
        slot = 0;
        for (const auto& [x, w] : rects) {
            f.DataOut = out.data() + x / 8;
            FilterSpace::RunPass(&f, x, 0, w, image.height, nullptr, row_kernel);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["rectangles"] = static_cast<double>(rects.size());
    state.counters["removed"] = slot;
    state.SetItemsProcessed(state.iterations() * image.width * image.height);
}

// The least a pass can cost: read one packed image and write one.
void BM_MemcpyBound(benchmark::State& state) {
    const PackedImage& image = BenchImage();
    std::vector<std::uint8_t> out(image.bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), image.bytes.data(), image.bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * image.width * image.height);
    state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(image.bytes.size()));
}

// The tables every pass call rebuilds, once per call and task.
void BM_InitFilter(benchmark::State& state) {
    FilterSpace::filtersettings f{};
    for (auto _ : state) {
        FilterSpace::InitFilter(&f);
        benchmark::DoNotOptimize(&f);
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_InitFilter);
BENCHMARK_CAPTURE(BM_Pass, table, PassKernel::Table)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, portable, PassKernel::Portable)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, avx2, PassKernel::Avx2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pass, avx512, PassKernel::Avx512)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassColumns, portable, PassKernel::Portable)
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassColumns, avx2, PassKernel::Avx2)
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PassColumns, avx512, PassKernel::Avx512)
    ->Arg(1)
    ->Arg(15)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemcpyBound)->Unit(benchmark::kMillisecond);

// --- Passes and skeletons ---------------------------------------------------

struct PassSetup {
    reference::BitImage image;
    std::vector<std::uint8_t> output;
    std::int32_t slot = 0;
    FilterSpace::filtersettings record{};
    FilterSpace::RowKernel kernel;

    PassSetup(reference::BitImage source, FilterSpace::RowKernel row_kernel,
              FilterSpace::RuleId rule = FilterSpace::RuleId::Filter)
        : image(std::move(source)), output(image.bytes), kernel(row_kernel) {
        record = filter_record::PassRecord(image, output.data(), image.stride, &slot);
        record.Rule = static_cast<std::int32_t>(rule);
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
