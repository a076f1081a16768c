// The rule table, and the one place that maps a rule to its kernels.

#include "thinning/rules.h"

#include <array>
#include <cctype>

#include "thinning/neighbourhood_table_kernel.h"
#include "thinning/rule_kernels.h"
#include "thinning/topology_kernel.h"
#include "thinning/word_kernel.h"

namespace FilterSpace {
namespace {

// The position of a row is its number, because RuleById indexes the table directly, and row 0 is
// also the fallback of RuleOf. The step count must agree with the mask of the rule's word kernel
// in rule_kernels_impl.h: 2 where it reads the low bit of SubIteration, 4 where it reads the low
// two.
constexpr std::array<RuleDescription, 8> kRules = {{
    {RuleId::Filter, "filter", 1, Border::RepeatEdge, false, "",
     "The filter's own rule: Zhang and Suen's tests in one step, the north and west windows "
     "deciding between the pixels of a thick line; pixels beyond the edge repeat the edge"},
    {RuleId::Topology, "topology", 2, Border::Background, true, "",
     "Keeps every shape and hole and leaves a minimal skeleton; pixels beyond the edge are "
     "background"},
    {RuleId::SkimageSkeletonize, "skimage-skeletonize", 2, Border::Background, false,
     "scikit-image skimage.morphology.skeletonize",
     "scikit-image's two-dimensional skeletonize, bit for bit; pixels beyond the edge are "
     "background"},
    {RuleId::SkimageThin, "skimage-thin", 2, Border::Background, true,
     "scikit-image skimage.morphology.thin",
     "scikit-image's thin (Guo and Hall's two steps), bit for bit; pixels beyond the edge are "
     "background"},
    {RuleId::OpencvZhangSuen, "opencv-zhangsuen", 2, Border::Fixed, false,
     "OpenCV cv::ximgproc::thinning THINNING_ZHANGSUEN",
     "OpenCV's Zhang and Suen thinning, bit for bit; the outermost rows and columns are never "
     "removed"},
    {RuleId::OpencvGuoHall, "opencv-guohall", 2, Border::Fixed, true,
     "OpenCV cv::ximgproc::thinning THINNING_GUOHALL",
     "OpenCV's Guo and Hall thinning, bit for bit; the outermost rows and columns are never "
     "removed"},
    {RuleId::LeptonicaThin4, "leptonica-4", 4, Border::Background, false,
     "Leptonica pixThinConnected L_THIN_FG 4",
     "Leptonica's connectivity-preserving thinning for 4-connected shapes, bit for bit; pixels "
     "beyond the edge are background"},
    {RuleId::LeptonicaThin8, "leptonica-8", 4, Border::Background, true,
     "Leptonica pixThinConnected L_THIN_FG 8",
     "Leptonica's connectivity-preserving thinning for 8-connected shapes, bit for bit; pixels "
     "beyond the edge are background"},
}};

// The rows are in the order of their numbers.
constexpr bool NumberedInOrder() {
    for (std::size_t i = 0; i < kRules.size(); ++i)
        if (static_cast<std::size_t>(kRules[i].id) != i) return false;
    return true;
}
// A row inserted or moved out of order stops the build here; otherwise a lookup by number would
// return another rule's description.
static_assert(NumberedInOrder());

bool SameLetters(std::string_view a, std::string_view b) {
    // Equal lengths are required first, so that the index into b below stays in range and a mere
    // prefix does not match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The cast to unsigned char is needed because std::tolower is undefined for negative
        // values other than EOF, which a plain char above 127 can be.
        const auto lower = [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

// The span views a constant with static storage, so it and pointers to its rows stay valid for the
// whole run.
std::span<const RuleDescription> Rules() {
    return kRules;
}

const RuleDescription* RuleById(std::int32_t id) {
    // Numbers 0 to 7 pass; -1 and 8 both give null.
    if (id < 0 || static_cast<std::size_t>(id) >= kRules.size()) return nullptr;
    return &kRules[static_cast<std::size_t>(id)];
}

// Compares whole names in table order: "OpenCV-GuoHall" finds row 5, while "leptonica" alone finds
// nothing.
const RuleDescription* RuleByName(std::string_view name) {
    for (const RuleDescription& rule : kRules)
        if (SameLetters(rule.name, name)) return &rule;
    return nullptr;
}

std::string RuleNames() {
    std::string names;
    for (const RuleDescription& rule : kRules) {
        // The separator goes before every name but the first, so none trails at the end.
        if (!names.empty()) names += ", ";
        names += rule.name;
    }
    return names;
}

std::string_view BorderName(Border border) {
    switch (border) {
        case Border::RepeatEdge:
            return "repeat-edge";
        case Border::Background:
            return "background";
        // Takes Border::Fixed and also any value outside the enum, so a name is always returned.
        default:
            return "fixed";
    }
}

const RuleDescription& RuleOf(const filtersettings& f) {
    const RuleDescription* rule = RuleById(f.Rule);
    // The result is always a row of the table, so callers need no null check: a Rule of 42 gives
    // row 0. The record itself keeps its number.
    return rule != nullptr ? *rule : kRules[0];
}

// Goes through RuleOf, so an unknown number gives the filter rule's single step.
std::int32_t StepsPerPass(const filtersettings& f) {
    return RuleOf(f).steps;
}

RowKernel RuleRowKernel(RuleId rule, PassKernel kernel) {
    // Every rule runs on the same processors: those the filter's own kernels run on.
    if (RowKernelFor(kernel) == nullptr) return nullptr;
    // Resolving first lets Auto end at the table form when that is what it stands for;
    // WordKernelFor still receives the kernel as requested.
    if (ResolvePassKernel(kernel) != PassKernel::Table) return WordKernelFor(rule, kernel);
    switch (rule) {
        case RuleId::Filter:
            return TableRowKernel;
        case RuleId::Topology:
            // The topology table kernel decides one row at a time, so RowByRow wraps it to take a
            // run of rows and add up the removals.
            return RowByRow<TopologyTableRowKernel>;
        default:
            // The six remaining rules decide from the 3 x 3 window. The two cases above have to be
            // taken out first, as this call returns null for them.
            return NeighbourhoodTableKernel(rule);
    }
}

// Returns null under the same conditions as RuleRowKernel.
RowKernel TopologyRowKernelFor(PassKernel kernel) {
    return RuleRowKernel(RuleId::Topology, kernel);
}

}  // namespace FilterSpace
