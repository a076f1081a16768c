#include "skeleton_outputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "analysis/branch_table.h"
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

SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const BitImage& shape,
                                const SkeletonRequest& request) {
    namespace Analysis = FilterSpace::Analysis;
    SkeletonOutcome outcome;
    if (!request.Wanted()) return outcome;
    Analysis::Skeleton pixels = Analysis::Skeleton::FromPackedBits(
        skeleton.bits, skeleton.width, skeleton.height, skeleton.stride);
    if (request.prune > 1) {
        outcome.pruned_pixels = Analysis::Prune(pixels, request.prune).removed_pixels;
        if (*outcome.pruned_pixels != 0) pixels.ToPackedBits(skeleton.bits, skeleton.stride);
    }
    if (!request.Analysed()) return outcome;
    const Analysis::SkeletonGraph graph = Analysis::BuildSkeletonGraph(pixels);
    outcome.counts = Analysis::CountGraph(graph);
    const Analysis::GraphWidths widths = Analysis::MeasureWidths(
        graph, pixels,
        Analysis::Skeleton::FromPackedBits(shape.bits, shape.width, shape.height, shape.stride));
    outcome.widths = Analysis::SummariseWidths(graph, widths);
    if (request.graph) WriteText(*request.graph, Analysis::GraphJson(graph, &widths));
    if (request.svg) {
        Analysis::SvgOptions svg{request.tolerance};
        if (request.svg_widths) svg.widths = &widths;
        WriteText(*request.svg, Analysis::CentrelinesSvg(graph, svg));
    }
    if (request.branches)
        WriteText(*request.branches,
                  Analysis::BranchCsv(Analysis::BranchTable(graph, &widths), true));
    return outcome;
}

}  // namespace thin
