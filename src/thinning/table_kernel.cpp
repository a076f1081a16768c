// The table-driven row kernel. Window codes are formed from whole bytes: each
// of the window's three rows gives its three pixels from one 16-bit big-endian
// read, so no pixel is read bit by bit except at the image's left and right
// edges, where the columns repeat.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "thinning/pass_kernel.h"

namespace FilterSpace {
namespace {

const std::uint8_t* RowAt(const WorkingImage& image, std::int32_t y) {
    return image.data + static_cast<std::ptrdiff_t>(y) * image.stride;
}

unsigned PixelBit(const std::uint8_t* row, std::int32_t x) {
    return (static_cast<unsigned>(row[x >> 3]) >> (7 - (x & 7))) & 1U;
}

// The raw bits (1 = background) of columns cx - 1, cx, cx + 1 of a row, the
// left one in bit 2, with columns beyond the edges repeating the edge.
unsigned RowTriplet(const std::uint8_t* row, std::int32_t cx, std::int32_t width) {
    if (cx >= 1 && cx + 1 < width) {
        const std::int32_t left = cx - 1;
        // The second byte is the one holding cx + 1: the same byte when the
        // three pixels do not straddle a boundary, and then its low half is
        // never looked at.
        const unsigned pair = (static_cast<unsigned>(row[left >> 3]) << 8) | row[(cx + 1) >> 3];
        return (pair >> (13 - (left & 7))) & 7U;
    }
    const std::int32_t last = width - 1;
    return (PixelBit(row, std::max(cx - 1, 0)) << 2) | (PixelBit(row, cx) << 1) |
           PixelBit(row, std::min(cx + 1, last));
}

// The three rows of the window centred on an image row, rows beyond the top
// and bottom repeating the edge.
struct WindowRows {
    const std::uint8_t* above;
    const std::uint8_t* centre;
    const std::uint8_t* below;
};

WindowRows WindowRowsAt(const WorkingImage& image, std::int32_t cy) {
    const std::int32_t last = image.height - 1;
    return {RowAt(image, std::max(cy - 1, 0)), RowAt(image, cy),
            RowAt(image, std::min(cy + 1, last))};
}

// The neighbourhood code of the window centred at (cx, rows.centre): the
// three triplets make a 9-bit value, top row in bits 8..6 and the centre in
// bit 4; dropping the centre leaves the eight neighbours in code order, which
// are complemented because an object pixel is a 0 bit.
std::uint8_t WindowCode(const WindowRows& rows, std::int32_t cx, std::int32_t width) {
    const unsigned nine = (RowTriplet(rows.above, cx, width) << 6) |
                          (RowTriplet(rows.centre, cx, width) << 3) |
                          RowTriplet(rows.below, cx, width);
    const unsigned neighbours = ((nine >> 1) & 0xF0U) | (nine & 0x0FU);
    return static_cast<std::uint8_t>(~neighbours);
}

bool HasOneRun(const filtersettings& f, std::uint8_t code) {
    return f.TransitionTable[code] == 1;
}

// The removal rule for the object pixel at (x, y). The north and west windows
// are formed only when the earlier tests have let the pixel through.
bool Removable(const filtersettings& f, const WindowRows& here, const WindowRows& north,
               std::int32_t x, std::int32_t width) {
    const std::uint8_t c = WindowCode(here, x, width);
    if (!HasOneRun(f, c)) return false;
    const std::uint8_t count = f.NeighbourCountTable[c];
    if (count < 2 || count > 6) return false;
    if (f.TripletTableB[c] == 0 && HasOneRun(f, WindowCode(north, x, width))) return false;
    // The west window of the left column is the pixel's own window.
    if (f.TripletTableA[c] == 0 && HasOneRun(f, WindowCode(here, std::max(x - 1, 0), width)))
        return false;
    return true;
}

// One row of TableRowKernel.
std::int32_t TableRow(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                      std::int32_t y, std::int32_t w, std::uint8_t* dest_row) {
    const WindowRows here = WindowRowsAt(image, y);
    // The north window of the top row is the pixel's own window.
    const WindowRows north = WindowRowsAt(image, std::max(y - 1, 0));
    const std::uint8_t* source = here.centre + (sx >> 3);
    std::int32_t removed = 0;
    for (std::int32_t c = 0; c < w; c += 8) {
        const unsigned byte = source[c >> 3];
        if (byte == 0xFFU) continue;  // eight background pixels
        const std::int32_t bits = std::min(8, w - c);
        unsigned removals = 0;
        for (std::int32_t k = 0; k < bits; ++k) {
            const unsigned mask = 0x80U >> k;
            if ((byte & mask) != 0) continue;
            if (Removable(f, here, north, sx + c + k, image.width)) {
                removals |= mask;
                ++removed;
            }
        }
        dest_row[c >> 3] = static_cast<std::uint8_t>(dest_row[c >> 3] | removals);
    }
    return removed;
}

}  // namespace

std::int32_t TableRowKernel(const filtersettings& f, const WorkingImage& image, std::int32_t sx,
                            std::int32_t y, std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                            std::int32_t dest_stride) {
    return RowByRow<TableRow>(f, image, sx, y, w, rows, dest, dest_stride);
}

}  // namespace FilterSpace
