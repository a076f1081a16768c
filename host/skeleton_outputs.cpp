#include "skeleton_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/centrelines_svg.h"
#include "analysis/graph_json.h"
#include "analysis/prune.h"
#include "image_io.h"
#include "output_file.h"

namespace thin {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    try {
        OutputFile output(path);
        {
            const auto file = output.OpenStream();
            if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
                std::fflush(file.get()) != 0)
                throw OutputError(std::strerror(errno != 0 ? errno : EIO));
        }
        output.Commit();
    } catch (const OutputError& e) {
        throw OutputError("cannot write " + path.string() + ": " + e.what());
    }
}

}  // namespace

SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const SkeletonRequest& request) {
    SkeletonOutcome outcome;
    if (!request.Wanted()) return outcome;
    FilterSpace::Analysis::Skeleton pixels = FilterSpace::Analysis::Skeleton::FromPackedBits(
        skeleton.bits, skeleton.width, skeleton.height, skeleton.stride);
    if (request.prune > 1) {
        outcome.pruned_pixels = FilterSpace::Analysis::Prune(pixels, request.prune).removed_pixels;
        if (*outcome.pruned_pixels != 0) pixels.ToPackedBits(skeleton.bits, skeleton.stride);
    }
    if (!request.graph && !request.svg && !request.counts) return outcome;
    const FilterSpace::Analysis::SkeletonGraph graph =
        FilterSpace::Analysis::BuildSkeletonGraph(pixels);
    outcome.counts = FilterSpace::Analysis::CountGraph(graph);
    if (request.graph) WriteText(*request.graph, FilterSpace::Analysis::GraphJson(graph));
    if (request.svg)
        WriteText(*request.svg, FilterSpace::Analysis::CentrelinesSvg(graph, {request.tolerance}));
    return outcome;
}

}  // namespace thin
