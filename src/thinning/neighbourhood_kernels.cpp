// The step tables of the rules that decide from the 3 x 3 window alone, and
// their table form. The switches name every rule, so a rule added to the
// table without its case here does not compile (rather than running without
// a table kernel).

#include <array>

#include "thinning/neighbourhood_table_kernel.h"
#include "thinning/rule_kernels.h"

namespace FilterSpace {
namespace {

using neighbourhood::StepTable;
using neighbourhood::TableOf;

// An entry's position is its step number, because TableRowOf indexes by step; swapping two entries
// would swap the steps of a pass. The tables are built at compile time.
constexpr std::array<StepTable, 2> kZhangSuen = {TableOf(0, neighbourhood::ZhangSuenRemoves),
                                                 TableOf(1, neighbourhood::ZhangSuenRemoves)};
constexpr std::array<StepTable, 2> kGuoHall = {TableOf(0, neighbourhood::GuoHallRemoves),
                                               TableOf(1, neighbourhood::GuoHallRemoves)};
// The same two tables as kGuoHall in the opposite order. Code 0x68 (N, NE, E) is removed by step 0
// of kGuoHall, where W = 0 makes m zero, but kept by step 0 here, where N and E make g3 one.
constexpr std::array<StepTable, 2> kGuoHallConditions = {
    TableOf(0, neighbourhood::GuoHallConditionsHold),
    TableOf(1, neighbourhood::GuoHallConditionsHold)};
// Step r holds the elements turned r quarter turns, so a full cycle thins from four sides.
constexpr std::array<StepTable, 4> kLeptonicaThin4 = {
    TableOf(0, neighbourhood::LeptonicaThin4Removes),
    TableOf(1, neighbourhood::LeptonicaThin4Removes),
    TableOf(2, neighbourhood::LeptonicaThin4Removes),
    TableOf(3, neighbourhood::LeptonicaThin4Removes)};
// Unlike the set above, this one removes code 0x48 (N and E only) in step 0: its first element
// asks for no corner object.
constexpr std::array<StepTable, 4> kLeptonicaThin8 = {
    TableOf(0, neighbourhood::LeptonicaThin8Removes),
    TableOf(1, neighbourhood::LeptonicaThin8Removes),
    TableOf(2, neighbourhood::LeptonicaThin8Removes),
    TableOf(3, neighbourhood::LeptonicaThin8Removes)};
// The listed exceptions are already folded in: 0x48 has two transitions, so Zhang and Suen keep
// it, but both tables here say remove.
constexpr std::array<StepTable, 2> kSkeletonize = {TableOf(0, neighbourhood::SkeletonizeRemoves),
                                                   TableOf(1, neighbourhood::SkeletonizeRemoves)};

// The rule is a template argument because the row signature has no parameter to carry it.
template <RuleId kRule>
std::int32_t TableRowOf(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                        std::int32_t y, std::int32_t w, std::uint8_t* dest_row) {
    const auto steps = NeighbourhoodSteps(kRule);
    // SubIteration may keep counting up: 5 gives step 1 with two or four tables. An empty span
    // would divide by zero, so only rules with tables may be instantiated.
    const auto step = static_cast<std::size_t>(f.SubIteration) % steps.size();
    return NeighbourhoodTableRow(steps[step], RuleById(static_cast<std::int32_t>(kRule))->border,
                                 image, sx, y, w, dest_row);
}

}  // namespace

// The span views static tables, so it stays valid; its size is the rule's number of steps.
std::span<const StepTable> NeighbourhoodSteps(RuleId rule) {
    switch (rule) {
        case RuleId::SkimageSkeletonize:
            return kSkeletonize;
        case RuleId::SkimageThin:
            return kGuoHallConditions;
        case RuleId::OpencvZhangSuen:
            return kZhangSuen;
        case RuleId::OpencvGuoHall:
            return kGuoHall;
        case RuleId::LeptonicaThin4:
            return kLeptonicaThin4;
        case RuleId::LeptonicaThin8:
            return kLeptonicaThin8;
        case RuleId::Filter:
        case RuleId::Topology:
            break;  // they decide from more than the window
    }
    return {};
}

// Null means the rule has no kernel here; RunPass calls its kernel unchecked, so null must not
// reach it.
RowKernel NeighbourhoodTableKernel(RuleId rule) {
    switch (rule) {
        case RuleId::SkimageSkeletonize:
            return RowByRow<TableRowOf<RuleId::SkimageSkeletonize>>;
        case RuleId::SkimageThin:
            return RowByRow<TableRowOf<RuleId::SkimageThin>>;
        case RuleId::OpencvZhangSuen:
            return RowByRow<TableRowOf<RuleId::OpencvZhangSuen>>;
        case RuleId::OpencvGuoHall:
            return RowByRow<TableRowOf<RuleId::OpencvGuoHall>>;
        case RuleId::LeptonicaThin4:
            return RowByRow<TableRowOf<RuleId::LeptonicaThin4>>;
        case RuleId::LeptonicaThin8:
            return RowByRow<TableRowOf<RuleId::LeptonicaThin8>>;
        case RuleId::Filter:
        case RuleId::Topology:
            break;  // their table kernels are their own (rules.cpp)
    }
    return nullptr;
}

}  // namespace FilterSpace
