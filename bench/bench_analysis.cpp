// What the analysis after the skeleton costs beside the thinning run that
// makes the skeleton: on the 8192 x 8192 disks image, the run to the
// skeleton on every processor (what thin does) and on one, then, on its skeleton, the
// graph, the graph with its SVG centrelines (what thin --svg adds), the
// graph with its JSON, and pruning; the distance transform beside one pass
// of the filter rule on one thread over the same image. Run the repetitions
// interleaved:
//   bench_analysis --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "analysis/centrelines_svg.h"
#include "analysis/distance.h"
#include "analysis/graph_json.h"
#include "analysis/prune.h"
#include "analysis/skeleton_graph.h"
#include "bench_images.h"
#include "parallel/parallel.h"
#include "plugin/run_driver.h"
#include "thinning/thinning.h"

namespace {

using bench_images::PackedImage;
using bench_images::RunRecord;
using FilterSpace::filtersettings;
namespace Analysis = FilterSpace::Analysis;

constexpr int kSide = 8192;

const PackedImage& Disks() {
    static const PackedImage image = bench_images::PackedDisks(kSide);
    return image;
}

std::int32_t Processors() {
    return static_cast<std::int32_t>(FilterSpace::LogicalProcessors());
}

// The skeleton of the disks image, made once.
const std::vector<std::uint8_t>& SkeletonBits() {
    static const std::vector<std::uint8_t> bits = [] {
        std::vector<std::uint8_t> out(Disks().bytes.size());
        filtersettings f = RunRecord(Disks(), out, Processors() > 1);
        FilterSpace::RunFilterPasses(f, Processors());
        return out;
    }();
    return bits;
}

Analysis::Skeleton ReadSkeleton() {
    return Analysis::Skeleton::FromPackedBits(SkeletonBits(), kSide, kSide, Disks().stride);
}

// The shape itself as the analysis reads it (0 bits of the packed image).
Analysis::Skeleton ReadShape() {
    return Analysis::Skeleton::FromPackedBits(Disks().bytes, kSide, kSide, Disks().stride);
}

// One pass of the filter rule over the disks image on one thread: the unit
// the distance transform is measured in.
void BM_OneFilterPass(benchmark::State& state) {
    std::vector<std::uint8_t> out(Disks().bytes);
    std::int32_t removed = 0;
    filtersettings f = RunRecord(Disks(), out, false);
    f.ChangeCounters = &removed;
    for (auto _ : state) {
        removed = 0;
        FilterSpace::FilterCore(&f, 0, 0, 0, 0, nullptr);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.counters["removed"] = removed;
}

// The distance to the background at every skeleton pixel, from the packed
// shape: what the widths cost.
void BM_DistancesAtSkeleton(benchmark::State& state) {
    const Analysis::Skeleton skeleton = ReadSkeleton();
    std::size_t measured = 0;
    for (auto _ : state) {
        const std::vector<std::uint32_t> squares =
            Analysis::SquaredDistancesAt(ReadShape(), skeleton);
        measured = squares.size();
        benchmark::DoNotOptimize(squares.data());
    }
    state.counters["pixels"] = static_cast<double>(measured);
}

// The whole distance transform: every shape pixel.
void BM_DistancesEverywhere(benchmark::State& state) {
    std::size_t measured = 0;
    for (auto _ : state) {
        const Analysis::Skeleton shape = ReadShape();
        const std::vector<std::uint32_t> squares = Analysis::SquaredDistancesAt(shape, shape);
        measured = squares.size();
        benchmark::DoNotOptimize(squares.data());
    }
    state.counters["pixels"] = static_cast<double>(measured);
}

// The run on every processor (thin's default) and on one (--single-thread).
void BM_ThinningRun(benchmark::State& state) {
    const auto processors =
        state.range(0) == 0 ? Processors() : static_cast<std::int32_t>(state.range(0));
    std::vector<std::uint8_t> out(Disks().bytes.size());
    for (auto _ : state) {
        filtersettings f = RunRecord(Disks(), out, processors > 1);
        state.counters["passes"] = FilterSpace::RunFilterPasses(f, processors).passes;
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["processors"] = processors;
}

// From the packed skeleton to the graph: what every analysis starts with.
void BM_Graph(benchmark::State& state) {
    SkeletonBits();
    Analysis::GraphCounts counts;
    for (auto _ : state) {
        const Analysis::SkeletonGraph g = Analysis::BuildSkeletonGraph(ReadSkeleton());
        counts = Analysis::CountGraph(g);
        benchmark::DoNotOptimize(g.edges.data());
    }
    state.counters["skeleton_pixels"] = static_cast<double>(ReadSkeleton().CountPixels());
    state.counters["edges"] = static_cast<double>(counts.edges);
    state.counters["junctions"] = static_cast<double>(counts.junctions);
}

void BM_GraphAndSvg(benchmark::State& state) {
    SkeletonBits();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string svg = Analysis::CentrelinesSvg(ReadSkeleton());
        bytes = svg.size();
        benchmark::DoNotOptimize(svg.data());
    }
    state.counters["svg_bytes"] = static_cast<double>(bytes);
}

void BM_GraphAndJson(benchmark::State& state) {
    SkeletonBits();
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = Analysis::GraphJson(Analysis::BuildSkeletonGraph(ReadSkeleton()));
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}

void BM_Prune(benchmark::State& state) {
    SkeletonBits();
    const auto limit = static_cast<std::int32_t>(state.range(0));
    Analysis::PruneResult r;
    for (auto _ : state) {
        Analysis::Skeleton s = ReadSkeleton();
        r = Analysis::Prune(s, limit);
        benchmark::DoNotOptimize(s.Words().data());
    }
    state.counters["removed"] = static_cast<double>(r.removed_pixels);
    state.counters["rounds"] = r.rounds;
}

BENCHMARK(BM_ThinningRun)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Graph)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphAndSvg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphAndJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OneFilterPass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistancesAtSkeleton)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DistancesEverywhere)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prune)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
