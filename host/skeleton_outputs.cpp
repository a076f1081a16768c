/*
 * Prunes a skeleton in place and writes its graph as JSON, SVG and CSV in a single walk.
 * ProcessSkeleton unpacks the bits, prunes them, opens a FinishedFile for each format asked for,
 * and sends the graph through a width-measuring sink to a fan-out that feeds the counter and the
 * writers. The files return closed but uncommitted in the SkeletonOutcome, so the skeleton can be
 * written before CommitFiles is called. An interrupt arrives as Analysis::Stopped and becomes a
 * flag in the outcome; other exceptions go on to the caller.
 */
#include "skeleton_outputs.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "analysis/branch_table.h"
#include "analysis/centrelines_svg.h"
#include "analysis/graph_json.h"
#include "analysis/prune.h"
#include "image_io.h"
#include "output_file.h"

namespace thin {

namespace Analysis = FilterSpace::Analysis;

FinishedFile::FinishedFile(const std::filesystem::path& destination) : destination_(destination) {
    try {
        pending_ = std::make_unique<PendingFile>(destination);
    } catch (const OutputError& e) {
        throw OutputError("cannot write " + destination_.string() + ": " + e.what());
    }
    // Opens the file the PendingFile has already created, a second time and by name, because an
    // ofstream cannot take its descriptor.
    stream_.open(pending_->TemporaryPath(), std::ios::binary | std::ios::trunc);
    if (!stream_)
        throw OutputError("cannot write " + destination_.string() + ": " +
                          std::strerror(errno != 0 ? errno : EIO));
}

void FinishedFile::Close() {
    stream_.flush();
    // A failed write stays in the stream's state, so one check covers all that the writers sent.
    // The close is checked too, as the last bytes can still fail there.
    const bool good = static_cast<bool>(stream_);
    stream_.close();
    if (!good || !stream_)
        throw OutputError("cannot write " + destination_.string() + ": " +
                          std::strerror(errno != 0 ? errno : EIO));
}

void FinishedFile::Commit() {
    try {
        // Gives the PendingFile away, so a FinishedFile is committed once.
        CommitOrStage(destination_, std::move(pending_));
    } catch (const OutputError& e) {
        throw OutputError("cannot write " + destination_.string() + ": " + e.what());
    }
}

void SkeletonOutcome::CommitFiles() {
    for (auto& f : files) f->Commit();
    // Leaves a second call nothing to commit.
    files.clear();
}

SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const BitImage& shape,
                                const SkeletonRequest& request) {
    SkeletonOutcome outcome;
    if (!request.Wanted()) return outcome;
    Analysis::StopPoll stop([] { return InterruptRequested(); });
    Analysis::Skeleton pixels = Analysis::Skeleton::FromPackedBits(
        skeleton.bits, skeleton.width, skeleton.height, skeleton.stride);
    try {
        // Below 2 pruned_pixels stays unset, so a caller can tell "not asked for" from a pruning
        // that removed 0 pixels.
        if (request.prune > 1) {
            outcome.pruned_pixels = 0;
            try {
                outcome.pruned_pixels = Analysis::Prune(pixels, request.prune, stop).removed_pixels;
            } catch (const Analysis::Stopped&) {
                // Keep what the finished rounds removed.
                pixels.ToPackedBits(skeleton.bits, skeleton.stride);
                throw;
            }
            if (*outcome.pruned_pixels != 0) pixels.ToPackedBits(skeleton.bits, skeleton.stride);
        }
        if (!request.Analysed()) return outcome;
        std::vector<Analysis::GraphSink*> sinks;
        Analysis::CountingSink counting;
        // Counts are gathered even when only files were asked for.
        sinks.push_back(&counting);
        // Declared before the writers, so the writers are destroyed first, while the streams they
        // were given still exist.
        std::unique_ptr<FinishedFile> json_file, svg_file, csv_file;
        std::unique_ptr<Analysis::JsonWriter> json;
        std::unique_ptr<Analysis::SvgWriter> svg;
        std::unique_ptr<Analysis::BranchCsvWriter> csv;
        if (request.graph) {
            json_file = std::make_unique<FinishedFile>(*request.graph);
            json = std::make_unique<Analysis::JsonWriter>(json_file->Stream());
            sinks.push_back(json.get());
        }
        if (request.svg) {
            svg_file = std::make_unique<FinishedFile>(*request.svg);
            svg = std::make_unique<Analysis::SvgWriter>(
                svg_file->Stream(), Analysis::SvgOptions{request.tolerance, request.svg_widths});
            sinks.push_back(svg.get());
        }
        if (request.branches) {
            csv_file = std::make_unique<FinishedFile>(*request.branches);
            csv = std::make_unique<Analysis::BranchCsvWriter>(csv_file->Stream(), true);
            sinks.push_back(csv.get());
        }
        Analysis::SinkFanOut measured(sinks);
        // Uses the pixels left after pruning, so removed spurs have no part in the widths.
        const Analysis::WidthMap map(
            pixels, Analysis::Skeleton::FromPackedBits(shape.bits, shape.width, shape.height,
                                                       shape.stride));
        Analysis::WidthSink all(map, measured);
        Analysis::WalkSkeletonGraph(pixels, all, stop);
        outcome.counts = counting.Counts();
        outcome.widths = all.Summary();
        for (auto* file : {&json_file, &svg_file, &csv_file}) {
            // If a Close throws, the files already moved into the outcome are dropped with it,
            // still uncommitted.
            if (!*file) continue;
            (*file)->Close();
            outcome.files.push_back(std::move(*file));
        }
    } catch (const Analysis::Stopped&) {
        // The pruned bits and pruned_pixels are kept; only results of the analysis are cleared.
        outcome.interrupted = true;
        outcome.counts.reset();
        outcome.widths.reset();
        outcome.files.clear();
    }
    return outcome;
}

}  // namespace thin
