// What a multi-core run could cost: runs to the skeleton with the pass split
// into row bands, one persistent worker per band for the whole run, a
// spinning barrier between passes and the two images swapped instead of a
// working-copy refresh. The result is the single-thread skeleton, bit for
// bit (checked). Compare with bench_run_cost, which runs the filter's own
// driver and executor.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "bench_images.h"
#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"
#include "thinning/word_kernel.h"

namespace {

using FilterSpace::filtersettings;

std::vector<std::uint8_t> DiskImage(int side) { return bench_images::PackedDisks(side).bytes; }

// All threads meet here between passes. Spinning, then yielding, for up to
// 2 ms keeps the wake-up far below the cost of a thread start; after that the
// waiters sleep, so that a long wait does not keep a processor busy.
class SpinBarrier {
public:
    explicit SpinBarrier(int parties) : parties_(parties) {}
    void Wait() {
        const int generation = generation_.load(std::memory_order_acquire);
        if (arrived_.fetch_add(1, std::memory_order_acq_rel) + 1 == parties_) {
            arrived_.store(0, std::memory_order_relaxed);
            generation_.fetch_add(1, std::memory_order_acq_rel);
            generation_.notify_all();
            return;
        }
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
        for (int spins = 0; generation_.load(std::memory_order_acquire) == generation; ++spins) {
            if (spins < 4000) continue;
            std::this_thread::yield();
            if (spins % 64 == 0 && std::chrono::steady_clock::now() > give_up) {
                while (generation_.load(std::memory_order_acquire) == generation) generation_.wait(generation);
                return;
            }
        }
    }

private:
    const int parties_;
    std::atomic<int> arrived_{0};
    std::atomic<int> generation_{0};
};

struct BandRun {
    int passes = 0;
    std::vector<std::uint8_t> result;
};

BandRun RunBands(const std::vector<std::uint8_t>& input, int side, int threads) {
    const FilterSpace::RowKernel kernel = FilterSpace::RowKernelFor(FilterSpace::PassKernel::Auto);
    std::vector<std::uint8_t> a = input, b(input.size());
    std::vector<std::int32_t> slots(static_cast<std::size_t>(threads), 0);
    SpinBarrier barrier(threads);
    std::atomic<bool> done{false};
    int passes = 0;
    auto work = [&](int t) {
        const int y0 = side * t / threads, y1 = side * (t + 1) / threads;
        std::uint8_t* src = a.data();
        std::uint8_t* dst = b.data();
        for (;;) {
            filtersettings f{};
            f.Width = side;
            f.Height = side;
            f.StrideIn = side / 8;
            f.StrideOut = side / 8;
            f.DataIn = src;
            f.DataOut = dst + static_cast<std::ptrdiff_t>(y0) * (side / 8);
            f.ChangeCounters = slots.data();
            f.TaskIndex = t;
            slots[static_cast<std::size_t>(t)] = 0;
            FilterSpace::RunPass(&f, 0, y0, side, y1 - y0, nullptr, kernel);
            barrier.Wait();
            if (t == 0) {
                std::int64_t removed = 0;
                for (const std::int32_t s : slots) removed += s;
                ++passes;
                done.store(removed == 0, std::memory_order_relaxed);
            }
            barrier.Wait();
            if (done.load(std::memory_order_relaxed)) return;
            std::swap(src, dst);
        }
    };
    std::vector<std::thread> workers;
    for (int t = 1; t < threads; ++t) workers.emplace_back(work, t);
    work(0);
    for (auto& w : workers) w.join();
    // The last pass removed nothing, so both images hold the skeleton.
    return {passes, std::move(b)};
}

const std::vector<std::uint8_t>& Image(int side) {
    static const std::vector<std::uint8_t> small = DiskImage(4096);
    static const std::vector<std::uint8_t> large = DiskImage(8192);
    return side == 4096 ? small : large;
}

void BM_BandsToSkeleton(benchmark::State& state) {
    const int side = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const auto& image = Image(side);
    BandRun run;
    for (auto _ : state) run = RunBands(image, side, threads);
    const BandRun single = RunBands(image, side, 1);
    if (run.result != single.result || run.passes != single.passes)
        state.SkipWithError("the bands gave another skeleton than one thread");
    state.counters["passes"] = run.passes;
}

void Threads(benchmark::internal::Benchmark* b) {
    const int all = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
    for (const int side : {4096, 8192}) {
        for (int t = 1; t < all && t <= 8; t *= 2) b->Args({side, t});
        b->Args({side, all});
    }
}

BENCHMARK(BM_BandsToSkeleton)->Apply(Threads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
