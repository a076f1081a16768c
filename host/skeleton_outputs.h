#pragma once
// What thin does with a skeleton after thinning: pruning its short spurs
// and writing it as a graph (JSON), as centrelines (SVG) and as a table of
// branches (CSV), with the widths of the shape along it and the counts
// --stats prints.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"
#include "bit_image.h"
#include "interrupt.h"

namespace thin {

struct SkeletonRequest {
    std::int32_t prune = 0;  // 0 or 1: no pruning
    std::optional<std::filesystem::path> graph;
    std::optional<std::filesystem::path> svg;
    std::optional<std::filesystem::path> branches;  // the branch table (CSV)
    double tolerance = 0.5;
    bool svg_widths = false;  // stroke the SVG's edges with their mean widths
    bool counts = false;      // count the graph even when no file is written

    bool Analysed() const { return graph || svg || branches || counts; }
    bool Wanted() const { return prune > 1 || Analysed(); }
};

// A file of the analysis written in full under a temporary name, moved into
// place by Commit(); dropped uncommitted, it is removed.
class FinishedFile {
  public:
    explicit FinishedFile(const std::filesystem::path& destination);
    std::ostream& Stream() { return stream_; }
    // Flushes and closes the stream; throws OutputError naming the file.
    void Close();
    void Commit();

  private:
    std::filesystem::path destination_;
    std::unique_ptr<PendingFile> pending_;
    std::ofstream stream_;
};

struct SkeletonOutcome {
    std::optional<std::int64_t> pruned_pixels;                  // when pruning was asked for
    std::optional<FilterSpace::Analysis::GraphCounts> counts;   // when the graph was built
    std::optional<FilterSpace::Analysis::WidthSummary> widths;  // likewise
    bool interrupted = false;  // an interrupt stopped the analysis: no files
    // The graph, SVG and branch table, complete but not yet in place:
    // committed together once the skeleton is written, so a failure leaves
    // none of them.
    std::vector<std::unique_ptr<FinishedFile>> files;

    void CommitFiles();
};

// Prunes `skeleton` in place and writes the files asked for under temporary
// names, streaming each as the graph is walked, the widths measured against
// `shape`, the image it was thinned from. An interrupt stops the analysis
// (then `interrupted`, no files, and the skeleton as pruned by the rounds
// that finished). Throws OutputError naming the file.
SkeletonOutcome ProcessSkeleton(BitImage& skeleton, const BitImage& shape,
                                const SkeletonRequest& request);

}  // namespace thin
