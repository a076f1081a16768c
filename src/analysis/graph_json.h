#pragma once
// The skeleton graph as JSON:
//   {"width": W, "height": H,
//    "nodes": [{"id": 0, "x": 3, "y": 0, "kind": "end", "length": 0}, ...],
//    "edges": [{"from": 0, "to": 1, "length": 4.2426406871192848, "path": [[3, 0], ...]}, ...]}
// Numbers are written in their shortest form that reads back exactly.
// With the widths (widths.h), every node also has "width" and every edge
// "width_mean", "width_min" and "width_max", after the fields above.

#include <string>

#include "analysis/skeleton_graph.h"
#include "analysis/widths.h"

namespace FilterSpace::Analysis {

std::string GraphJson(const SkeletonGraph& graph, const GraphWidths* widths = nullptr);

}  // namespace FilterSpace::Analysis
