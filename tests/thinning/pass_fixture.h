#pragma once
// A record wired to a working copy, a destination and counter slots, so that a
// test can call FilterCore as the driver or an executor does.

#include <cstdint>
#include <vector>

#include "settings/filtersettings.h"
#include "support/reference_pass.h"
#include "thinning/pass_kernel.h"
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
        record.Width = image.width;
        record.Height = image.height;
        record.StrideIn = image.stride;
        record.StrideOut = stride;
        record.DataIn = working.bytes.data();
        record.DataOut = destination.data();
        record.ChangeCounters = slots.data();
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

}  // namespace thinning_test
