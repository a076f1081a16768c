/*
 * Maps a rule to a function pointer of type RowKernel, instantiated for the lane types the
 * including file names. WordKernelOf picks a wrapper by rule. The wrapper, except for the filter's
 * own rule, reads the low bits of SubIteration at run time to choose the step, then passes the
 * rectangle unchanged to the strip walker. For the two-step and four-step rules each step is its
 * own type, so the choice is made once per call and not per row or word.
 */
#pragma once
// Every rule's word kernel for the lane types of one instruction set: the
// one list that each instruction set's file compiles. Internal linkage like
// word_lanes.h.

#include <cstdint>

#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/strip_walker.h"
#include "thinning/topology_kernel_impl.h"
#include "thinning/window_steps_impl.h"
#include "thinning/word_kernel_impl.h"

namespace FilterSpace {
namespace {

template <class... Lanes>
std::int32_t FilterWordKernel(const filtersettings& /*f*/, const WorkingImage& image,
                              std::int32_t sx, std::int32_t y, std::int32_t w, std::int32_t rows,
                              std::uint8_t* dest, std::int32_t dest_stride) {
    // The record is not read: this rule has a single step, so SubIteration cannot change its
    // result.
    return WordRowKernelWith<Lanes...>(image, sx, y, w, rows, dest, dest_stride);
}

template <class... Lanes>
std::int32_t TopologyWordKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                                std::int32_t y, std::int32_t w, std::int32_t rows,
                                std::uint8_t* dest, std::int32_t dest_stride) {
    // Both steps share one type and differ by this flag: an even SubIteration gives false, an odd
    // one true.
    const TopologyStep step{(f.SubIteration & 1) != 0};
    return WalkRows<TopologyStep, Lanes...>(step, image, sx, y, w, rows, dest, dest_stride);
}

// A rule of two steps, each a class template of the step's number.
template <template <int> class Step, class... Lanes>
std::int32_t TwoStepWordKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                               std::int32_t y, std::int32_t w, std::int32_t rows,
                               std::uint8_t* dest, std::int32_t dest_stride) {
    // Only the low bit counts, so a running count works as well as 0 or 1: 6 runs Step<0>, 7 runs
    // Step<1>.
    if ((f.SubIteration & 1) == 0)
        return WalkRows<Step<0>, Lanes...>(Step<0>{}, image, sx, y, w, rows, dest, dest_stride);
    return WalkRows<Step<1>, Lanes...>(Step<1>{}, image, sx, y, w, rows, dest, dest_stride);
}

// A rule of four steps, each a class template of the step's number.
template <template <int> class Step, class... Lanes>
std::int32_t FourStepWordKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                                std::int32_t y, std::int32_t w, std::int32_t rows,
                                std::uint8_t* dest, std::int32_t dest_stride) {
    // The mask keeps the value in 0 to 3, so counts past one pass wrap round: 6 & 3 is 2 and runs
    // Step<2>.
    switch (f.SubIteration & 3) {
        case 0:
            return WalkRows<Step<0>, Lanes...>(Step<0>{}, image, sx, y, w, rows, dest, dest_stride);
        case 1:
            return WalkRows<Step<1>, Lanes...>(Step<1>{}, image, sx, y, w, rows, dest, dest_stride);
        case 2:
            return WalkRows<Step<2>, Lanes...>(Step<2>{}, image, sx, y, w, rows, dest, dest_stride);
        // Only 3 can arrive here; as the default it also gives every path a return value.
        default:
            return WalkRows<Step<3>, Lanes...>(Step<3>{}, image, sx, y, w, rows, dest, dest_stride);
    }
}

// The word kernel of `rule` with these lane types, widest first.
template <class... Lanes>
RowKernel WordKernelOf(RuleId rule) {
    switch (rule) {
        case RuleId::Filter:
            return FilterWordKernel<Lanes...>;
        case RuleId::Topology:
            return TopologyWordKernel<Lanes...>;
        case RuleId::SkimageSkeletonize:
            return TwoStepWordKernel<SkeletonizeStep, Lanes...>;
        case RuleId::SkimageThin:
            return TwoStepWordKernel<GuoHallConditionsStep, Lanes...>;
        case RuleId::OpencvZhangSuen:
            return TwoStepWordKernel<ZhangSuenStep, Lanes...>;
        case RuleId::OpencvGuoHall:
            return TwoStepWordKernel<GuoHallStep, Lanes...>;
        case RuleId::LeptonicaThin4:
            return FourStepWordKernel<LeptonicaThin4Step, Lanes...>;
        case RuleId::LeptonicaThin8:
            return FourStepWordKernel<LeptonicaThin8Step, Lanes...>;
    }
    // Reached only by a value outside the enumerators, such as a number cast to RuleId; the caller
    // then gets null instead of another rule's kernel.
    return nullptr;
}

}  // namespace
}  // namespace FilterSpace
