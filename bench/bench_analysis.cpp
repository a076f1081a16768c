// What the analysis after the skeleton costs beside the thinning run that
// makes the skeleton: on the 8192 x 8192 disks image, the run to the
// skeleton on every processor (what thin does) and on one, then, on its skeleton, the
// graph, the graph with its SVG centrelines (what thin --svg adds), the
// graph with its JSON, and pruning; the distance transform beside one pass
// of the filter rule on one thread over the same image. Run the repetitions
// interleaved:
//   bench_analysis --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <new>
#include <ostream>
#include <random>
#include <streambuf>
#include <vector>

#include "analysis/branch_table.h"
#include "analysis/centrelines_svg.h"
#include "analysis/distance.h"
#include "analysis/graph_json.h"
#include "analysis/prune.h"
#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"
#include "bench_images.h"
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

// The widths alone on a graph made beforehand: the shape read from the
// packed image, the distances at the skeleton's pixels and their
// neighbours, the sums per edge and node.
void BM_Widths(benchmark::State& state) {
    const Analysis::Skeleton skeleton = ReadSkeleton();
    const Analysis::SkeletonGraph g = Analysis::BuildSkeletonGraph(skeleton);
    for (auto _ : state) {
        const Analysis::GraphWidths widths = Analysis::MeasureWidths(g, skeleton, ReadShape());
        benchmark::DoNotOptimize(widths.edges.data());
    }
}

// What thin --graph --branches adds with the shape at hand: the graph, the
// widths along it (the shape read from the packed image and the distances
// at the skeleton and its neighbours) and the branch table as CSV.
void BM_GraphWidthsAndBranches(benchmark::State& state) {
    SkeletonBits();
    std::size_t bytes = 0;
    Analysis::WidthSummary summary;
    for (auto _ : state) {
        const Analysis::Skeleton skeleton = ReadSkeleton();
        const Analysis::SkeletonGraph g = Analysis::BuildSkeletonGraph(skeleton);
        const Analysis::GraphWidths widths = Analysis::MeasureWidths(g, skeleton, ReadShape());
        summary = Analysis::SummariseWidths(g, widths);
        const std::string csv = Analysis::BranchCsv(Analysis::BranchTable(g, &widths), true);
        bytes = csv.size();
        benchmark::DoNotOptimize(csv.data());
    }
    state.counters["csv_bytes"] = static_cast<double>(bytes);
    state.counters["mean_width"] = summary.mean;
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
BENCHMARK(BM_Widths)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GraphWidthsAndBranches)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Prune)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// --- Analysis that grows with the skeleton, not the image --------------------
//
// Noise (every pixel an object pixel with probability 1/2), a solid image
// (the filter rule removes nothing: one cluster of every pixel) and a square
// spiral of one-pixel lines two pixels apart (one edge as long as the image
// holds), 4096 and 8192 pixels square. BM_PlainRun is the run to the
// skeleton on every processor; BM_FullAnalysis is what --graph --svg
// --branches --stats adds: the graph walked once into the counts, the
// widths, the JSON, the SVG and the CSV, each written to a stream that
// discards its bytes. Both report the heap's peak above what was in use
// when the iteration began (every operator new of the process counted), per
// skeleton pixel and in all; the targets are at most 32 bytes and 0.5 us
// per skeleton pixel above the plain run, plus 50 MB and 1 s.

namespace {
namespace heap {
std::atomic<std::int64_t> in_use{0};
std::atomic<std::int64_t> peak{0};

void Add(std::int64_t bytes) {
    const std::int64_t now = in_use.fetch_add(bytes) + bytes;
    std::int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
}
// Starts a new peak from what is in use now; returns that baseline.
std::int64_t ResetPeak() {
    const std::int64_t now = in_use.load();
    peak.store(now);
    return now;
}
}  // namespace heap

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    heap::Add(static_cast<std::int64_t>(malloc_usable_size(p)));
    return p;
}
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    heap::Add(-static_cast<std::int64_t>(malloc_usable_size(p)));
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

enum class Case { Noise, Solid, Spiral };

PackedImage CaseImage(Case c, int side) {
    PackedImage image{side, side, side / 8, {}};
    image.bytes.assign(static_cast<std::size_t>(image.stride) * side, 0xFF);
    auto set = [&](int x, int y) {
        image.bytes[static_cast<std::size_t>(y) * image.stride + x / 8] &=
            static_cast<std::uint8_t>(~(0x80u >> (x % 8)));
    };
    if (c == Case::Noise) {
        std::mt19937_64 rng(1);
        for (auto& byte : image.bytes) byte = static_cast<std::uint8_t>(rng());
    } else if (c == Case::Solid) {
        std::fill(image.bytes.begin(), image.bytes.end(), std::uint8_t{0});
    } else {
        // A turtle walking inwards: three sides of side - 1 steps, then pairs
        // of sides two steps shorter each time.
        int x = 0, y = 0;
        set(0, 0);
        const int dx[4] = {1, 0, -1, 0}, dy[4] = {0, 1, 0, -1};
        std::vector<int> sides = {side - 1, side - 1, side - 1};
        for (int length = side - 3; length > 0; length -= 2) sides.insert(sides.end(), 2, length);
        for (std::size_t i = 0; i < sides.size(); ++i)
            for (int k = 0; k < sides[i]; ++k) {
                x += dx[i % 4];
                y += dy[i % 4];
                set(x, y);
            }
    }
    return image;
}

struct CaseData {
    PackedImage image;
    std::vector<std::uint8_t> skeleton;
};

const CaseData& Data(Case c, int side) {
    static std::map<std::pair<int, int>, CaseData> made;
    auto& d = made[{static_cast<int>(c), side}];
    if (d.image.bytes.empty()) {
        d.image = CaseImage(c, side);
        d.skeleton.resize(d.image.bytes.size());
        filtersettings f = RunRecord(d.image, d.skeleton, Processors() > 1);
        FilterSpace::RunFilterPasses(f, Processors());
    }
    return d;
}

// A stream that counts what it is given and keeps none of it.
class Discard : public std::streambuf {
  public:
    std::int64_t bytes = 0;

  protected:
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += n;
        return n;
    }
    int overflow(int c) override {
        ++bytes;
        return c;
    }
};

void Report(benchmark::State& state, std::int64_t peak, std::int64_t pixels) {
    state.counters["skeleton_pixels"] = static_cast<double>(pixels);
    state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
    state.counters["peak_bytes_per_pixel"] =
        static_cast<double>(peak) / std::max<std::int64_t>(1, pixels);
}

void BM_PlainRun(benchmark::State& state) {
    const Case c = static_cast<Case>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const CaseData& d = Data(c, side);
    std::vector<std::uint8_t> out(d.image.bytes.size());
    std::int64_t peak = 0;
    for (auto _ : state) {
        const std::int64_t base = heap::ResetPeak();
        filtersettings f = RunRecord(d.image, out, Processors() > 1);
        FilterSpace::RunFilterPasses(f, Processors());
        benchmark::DoNotOptimize(out.data());
        peak = std::max(peak, heap::peak.load() - base);
    }
    Report(
        state, peak,
        Analysis::Skeleton::FromPackedBits(d.skeleton, side, side, d.image.stride).CountPixels());
}

void BM_FullAnalysis(benchmark::State& state) {
    const Case c = static_cast<Case>(state.range(0));
    const int side = static_cast<int>(state.range(1));
    const CaseData& d = Data(c, side);
    std::int64_t peak = 0, pixels = 0, written = 0;
    for (auto _ : state) {
        const std::int64_t base = heap::ResetPeak();
        {
            const Analysis::Skeleton skeleton =
                Analysis::Skeleton::FromPackedBits(d.skeleton, side, side, d.image.stride);
            pixels = skeleton.CountPixels();
            Discard json_bytes, svg_bytes, csv_bytes;
            std::ostream json_out(&json_bytes), svg_out(&svg_bytes), csv_out(&csv_bytes);
            Analysis::CountingSink counting;
            Analysis::JsonWriter json(json_out);
            Analysis::SvgWriter svg(svg_out, {});
            Analysis::BranchCsvWriter csv(csv_out, true);
            Analysis::SinkFanOut all({&counting, &json, &svg, &csv});
            const Analysis::WidthMap map(skeleton, Analysis::Skeleton::FromPackedBits(
                                                       d.image.bytes, side, side, d.image.stride));
            Analysis::WidthSink measured(map, all);
            Analysis::StopPoll never;
            Analysis::WalkSkeletonGraph(skeleton, measured, never);
            benchmark::DoNotOptimize(counting.Counts().edges);
            written = json_bytes.bytes + svg_bytes.bytes + csv_bytes.bytes;
        }
        peak = std::max(peak, heap::peak.load() - base);
    }
    Report(state, peak, pixels);
    state.counters["written_MB"] = static_cast<double>(written) / 1e6;
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(pixels) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Cases(benchmark::internal::Benchmark* b) {
    for (const int side : {4096, 8192})
        for (const Case c : {Case::Noise, Case::Solid, Case::Spiral})
            b->Args({static_cast<int>(c), side});
    b->ArgNames({"case", "side"});
}

BENCHMARK(BM_PlainRun)->Apply(Cases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_FullAnalysis)
    ->Apply(Cases)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
