#pragma once
// The records the tests and benchmarks hand the filter for a reference image:
// one pass into a destination of the caller's, and a whole run of one rule as
// the plug-in makes it.

#include <cstdint>

#include "plugin/run_driver.h"
#include "settings/filtersettings.h"
#include "support/reference_pass.h"
#include "thinning/rules.h"

namespace filter_record {

// One pass over `image` (which the pass only reads; any packed one-bit image
// with width, height, stride and bytes) into `dest`, rows of `dest_stride`
// bytes, counting the removals into `counters`; every other field zero, for
// the caller to set.
template <class PackedImage>
FilterSpace::filtersettings PassRecord(const PackedImage& image, std::uint8_t* dest,
                                       std::int32_t dest_stride, std::int32_t* counters) {
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = image.stride;
    f.StrideOut = dest_stride;
    f.DataIn = const_cast<std::uint8_t*>(image.bytes.data());
    f.DataOut = dest;
    f.ChangeCounters = counters;
    return f;
}

struct RuleRun {
    reference::BitImage image;
    std::int32_t passes = 0;
};

// A whole run of `rule` over `input` on `processors` (at most `limit` passes;
// 0 is none), with the multi-core run enabled as the plug-in's run has it.
inline RuleRun RunRule(const reference::BitImage& input, FilterSpace::RuleId rule,
                       std::int32_t processors, std::int32_t limit = 0) {
    RuleRun run{input, 0};
    reference::BitImage source = input;
    FilterSpace::filtersettings f{};
    f.Width = input.width;
    f.Height = input.height;
    f.StrideIn = f.StrideOut = input.stride;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.DataIn = source.bytes.data();
    f.DataOut = run.image.bytes.data();
    f.nCoreEnabled = 1;
    f.FilteringIterationsLimit = limit;
    f.Rule = static_cast<std::int32_t>(rule);
    run.passes = FilterSpace::RunFilterPasses(f, processors).passes;
    return run;
}

}  // namespace filter_record
