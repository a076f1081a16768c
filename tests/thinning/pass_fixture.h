#pragma once
// A record wired to a working copy, a destination and counter slots, so that a
// test can call FilterCore as the driver or an executor does; one step of a
// rule through a chosen row kernel; and the kernels' names for messages.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "settings/filtersettings.h"
#include "support/filter_record.h"
#include "support/reference_pass.h"
#include "thinning/pass_kernel.h"
#include "thinning/rules.h"
#include "thinning/thinning.h"

namespace thinning_test {

struct PassFixture {
    reference::BitImage working;
    std::vector<std::uint8_t> destination;
    std::vector<std::int32_t> slots;
    FilterSpace::filtersettings record{};
    // The row kernel the pass runs with; null runs FilterCore as shipped.
    FilterSpace::RowKernel kernel = nullptr;

    // The destination has room for the whole image in rows of `dest_stride`
    // bytes (the working copy's stride when negative), prefilled with `fill`.
    explicit PassFixture(const reference::BitImage& image, int dest_stride = -1,
                         std::uint8_t fill = 0xA5, int slot_count = 1)
        : working(image), slots(static_cast<std::size_t>(slot_count), 0) {
        const int stride = dest_stride < 0 ? image.stride : dest_stride;
        destination.assign(static_cast<std::size_t>(stride) * (image.height + 1) + 1, fill);
        record = filter_record::PassRecord(working, destination.data(), stride, slots.data());
    }

    bool Run(std::int32_t sx = 0, std::int32_t sy = 0, std::int32_t sw = 0, std::int32_t sh = 0,
             FilterSpace::ProgressSemaphore* updater = nullptr) {
        if (kernel == nullptr) return FilterSpace::FilterCore(&record, sx, sy, sw, sh, updater);
        return FilterSpace::RunPass(&record, sx, sy, sw, sh, updater, kernel);
    }

    std::int32_t Slot() const { return slots[static_cast<std::size_t>(record.TaskIndex)]; }
};

// Whole passes of FilterCore until one removes nothing (or `limit` passes),
// as the driver makes them: the working copy is refreshed from the output
// image and the pass writes into the output image itself.
inline std::vector<int> RunPasses(reference::BitImage& image, int limit = 0,
                                  FilterSpace::RowKernel kernel = nullptr) {
    std::vector<int> removed;
    while (limit == 0 || static_cast<int>(removed.size()) < limit) {
        PassFixture pass(image);
        pass.destination = image.bytes;
        pass.record.DataOut = pass.destination.data();
        pass.kernel = kernel;
        pass.Run();
        removed.push_back(pass.Slot());
        image.bytes = pass.destination;
        if (removed.back() == 0) break;
    }
    return removed;
}

inline const char* KernelName(FilterSpace::PassKernel kernel) {
    switch (kernel) {
        case FilterSpace::PassKernel::Auto:
            return "Auto";
        case FilterSpace::PassKernel::Table:
            return "Table";
        case FilterSpace::PassKernel::Portable:
            return "Portable";
        case FilterSpace::PassKernel::Avx2:
            return "Avx2";
        case FilterSpace::PassKernel::Avx512:
            return "Avx512";
    }
    return "Unknown";
}

struct StepResult {
    std::vector<std::uint8_t> dest;
    std::int32_t removed = 0;
};

// One step of `rule` through `kernel` over a rectangle, into a destination of
// its own: rows one byte longer than the rectangle's, prefilled with 0x3C.
inline StepResult RunStep(FilterSpace::RowKernel kernel, FilterSpace::RuleId rule,
                          const reference::BitImage& image, int step, int sx, int sy, int sw,
                          int sh) {
    const int dest_stride = (sw + 7) / 8 + 1;
    StepResult out;
    out.dest.assign(static_cast<std::size_t>(dest_stride) * std::max(sh, 1) + 16, 0x3C);
    FilterSpace::filtersettings f =
        filter_record::PassRecord(image, out.dest.data(), dest_stride, &out.removed);
    f.Rule = static_cast<std::int32_t>(rule);
    f.SubIteration = step;
    EXPECT_TRUE(FilterSpace::RunPass(&f, sx, sy, sw, sh, nullptr, kernel));
    return out;
}

}  // namespace thinning_test
