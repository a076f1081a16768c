#pragma once
// The per-call record of a settings creation or a filter run: image geometry
// and addresses, the host's hooks, the multi-core switches, the iteration
// limit, the run's bookkeeping and the five lookup tables of the pass.
//
// It is a plain, trivially copyable structure: the band run makes whole
// copies of it for every thread, the toolkit's executors for every task. A new record is
// value-initialised
// (`filtersettings{}`), so every field the tree does not set starts at 0.
// XmlToMyStruct (plugin/) builds it from a settings tree.

#include <array>
#include <cstdint>
#include <type_traits>

namespace FilterSpace {

using LookupTable = std::array<std::uint8_t, 256>;

struct filtersettings {
    std::int32_t Width;      // pixels; the input pin's width, the output has it too
    std::int32_t Height;     // rows; the input pin's height
    std::int32_t StrideIn;   // bytes per input row
    std::int32_t StrideOut;  // bytes per output row (per-task copies redirect it)
    std::int32_t ChannelCountIn;
    std::int32_t ChannelCountOut;
    std::int32_t PixelSizeIn;  // bits per pixel
    std::int32_t PixelSizeOut;
    std::uint8_t* Mask;                     // "Data" of the root's "Mask", null when there is none
    std::uint8_t* DataIn;                   // input pixels; during a run the private working copy
    std::uint8_t* DataOut;                  // output pixels (per-task copies redirect it)
    std::int32_t* Processing_Ptr;           // host's processed-pixel counter, null = none
    std::int32_t* Processing_Size;          // host's total-pixel counter, null = none
    std::int32_t nCoreEnabled;              // nonzero allows several worker threads
    std::int32_t* nCoreKillSignal;          // host's stop flag, null = none
    std::int32_t nCoreExecutionSize;        // seam thickness; below 1 selects the block executor
    std::int32_t TaskIndex;                 // slot of ChangeCounters this record counts into
    std::int32_t StatusAccumulator;         // processed pixels not yet added to the host counter
    std::int32_t FilteringIterationsLimit;  // most passes of a run; 0 = until nothing changes
    std::int32_t* ChangeCounters;           // one slot per task: removed pixels, or -1 when retired
    std::int32_t Rule;                      // the rule's number in the rule table
                                            // (thinning/rules.h); 0 = the filter's own rule
    std::int32_t SubIteration;        // which step of the pass runs now: 0 .. StepsPerPass - 1
    std::int32_t* Processing_Passes;  // host's finished-pass counter, null = none
    std::int32_t nCoreThreads;        // most threads a run may use; 0 = every logical processor
    LookupTable TransitionTable;
    LookupTable NeighbourCountTable;
    LookupTable TripletTableA;
    LookupTable TripletTableB;
    LookupTable NeighbourOrderTable;
};

static_assert(std::is_trivially_copyable_v<filtersettings>);
static_assert(std::is_standard_layout_v<filtersettings>);

}  // namespace FilterSpace
