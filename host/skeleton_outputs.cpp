#include "skeleton_outputs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "analysis/centrelines_svg.h"
#include "analysis/graph_json.h"
#include "analysis/prune.h"
#include "image_io.h"
#include "interrupt.h"

namespace FilterSpace::Host {
namespace {

void WriteText(const std::filesystem::path& path, const std::string& text) {
    try {
        PendingFile pending(path);
        {
            std::ofstream out(pending.TemporaryPath(), std::ios::binary | std::ios::trunc);
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            out.flush();
            if (!out) throw OutputError(std::strerror(errno != 0 ? errno : EIO));
        }
        pending.Commit();
    } catch (const OutputError& e) {
        throw OutputError("cannot write " + path.string() + ": " + e.what());
    }
}

}  // namespace

SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const SkeletonRequest& request) {
    SkeletonOutcome outcome;
    if (!request.Wanted()) return outcome;
    Analysis::Skeleton pixels = Analysis::Skeleton::FromPackedBits(
        skeleton.bits, skeleton.width, skeleton.height, skeleton.stride);
    if (request.prune > 1) {
        outcome.pruned_pixels = Analysis::Prune(pixels, request.prune).removed_pixels;
        if (*outcome.pruned_pixels != 0) pixels.ToPackedBits(skeleton.bits, skeleton.stride);
    }
    if (!request.graph && !request.svg && !request.counts) return outcome;
    const Analysis::SkeletonGraph graph = Analysis::BuildSkeletonGraph(pixels);
    outcome.counts = Analysis::CountGraph(graph);
    if (request.graph) WriteText(*request.graph, Analysis::GraphJson(graph));
    if (request.svg) WriteText(*request.svg, Analysis::CentrelinesSvg(graph, {request.tolerance}));
    return outcome;
}

}  // namespace FilterSpace::Host
