#pragma once
// The pass split into its frame (FilterCore: checks, row copies, progress,
// stop flag, counting) and a row kernel that decides the removals of a run of rows.
// Every kernel must give exactly the removals of TableRowKernel.

#include <cstddef>
#include <cstdint>

#include "parallel/progress.h"
#include "settings/filtersettings.h"

namespace FilterSpace {

// The working copy as the pass reads it: it is never written during a pass.
struct WorkingImage {
    const std::uint8_t* data;
    std::int32_t width;
    std::int32_t height;
    std::int32_t stride;
};

// Decides the removals of image rows y .. y + rows - 1, columns sx .. sx + w
// - 1 (sx a multiple of 8; rows >= 1), and sets the removed pixels' bits in
// the destination rows: row y + r at dest + r * dest_stride, whose most
// significant bit of byte 0 is column sx and which already holds the row's
// copied bytes. The tables of f are filled. Returns the number of pixels
// removed.
using RowKernel = std::int32_t (*)(const filtersettings& f, const WorkingImage& image,
                                   std::int32_t sx, std::int32_t y, std::int32_t w,
                                   std::int32_t rows, std::uint8_t* dest, std::int32_t dest_stride);

// The removals of one image row, into dest_row, by the conventions above.
using OneRowKernel = std::int32_t (*)(const filtersettings& f, const WorkingImage& image,
                                      std::int32_t sx, std::int32_t y, std::int32_t w,
                                      std::uint8_t* dest_row);

// A row kernel made of a one-row kernel: the rows one after the other.
template <OneRowKernel kOneRow>
std::int32_t RowByRow(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                      std::int32_t y, std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                      std::int32_t dest_stride) {
    std::int32_t removed = 0;
    for (std::int32_t r = 0; r < rows; ++r)
        removed +=
            kOneRow(f, image, sx, y + r, w, dest + static_cast<std::ptrdiff_t>(r) * dest_stride);
    return removed;
}

// The table-driven kernel: a few table reads per object pixel.
std::int32_t TableRowKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                            std::int32_t y, std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                            std::int32_t dest_stride);

// FilterCore with the row kernel given.
bool RunPass(filtersettings* f, std::int32_t sx, std::int32_t sy, std::int32_t sw, std::int32_t sh,
             ProgressSemaphore* updater, RowKernel kernel);

}  // namespace FilterSpace
