// One thinning pass, one thread, over an 8192 x 8192 image of filled disks,
// for the table-driven row kernel and each word-parallel kernel this
// processor runs, beside the memory bound of a pass: one packed image read
// and one written with memcpy. Items are pixels, so items_per_second of a
// pass and of the memcpy bound compare directly.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "bench_images.h"
#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"
#include "thinning/word_kernel.h"

namespace {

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
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = image.stride;
    f.StrideOut = image.stride;
    f.DataIn = const_cast<std::uint8_t*>(image.bytes.data());
    f.DataOut = out.data();
    f.ChangeCounters = &slot;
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
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = image.stride;
    f.StrideOut = image.stride;
    f.DataIn = const_cast<std::uint8_t*>(image.bytes.data());
    f.ChangeCounters = &slot;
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

}  // namespace
