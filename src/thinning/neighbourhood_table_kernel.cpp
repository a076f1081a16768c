// The table form of the rules that decide from the 3 x 3 window alone: each
// object pixel's neighbourhood code formed pixel by pixel under the rule's
// border convention and looked up in the step's table. The reference that
// their word kernels must match bit for bit.

#include "thinning/neighbourhood_table_kernel.h"

#include <cstddef>

namespace FilterSpace {
namespace {

// Position (column, row) in the 3 x 3 window of each code bit 7 .. 0.
constexpr int kColumn[8] = {0, 1, 2, 0, 2, 0, 1, 2};
constexpr int kRow[8] = {0, 0, 0, 1, 1, 2, 2, 2};

bool ObjectInside(const WorkingImage& image, std::int32_t x, std::int32_t y) {
    const std::uint8_t byte = image.data[static_cast<std::ptrdiff_t>(y) * image.stride + x / 8];
    return ((byte >> (7 - x % 8)) & 1U) == 0;
}

std::int32_t Clamp(std::int32_t v, std::int32_t last) {
    return v < 0 ? 0 : (v > last ? last : v);
}

}  // namespace

bool ObjectUnder(const WorkingImage& image, std::int32_t x, std::int32_t y, Border border) {
    const bool inside = x >= 0 && y >= 0 && x < image.width && y < image.height;
    if (inside) return ObjectInside(image, x, y);
    if (border == Border::Background) return false;
    return ObjectInside(image, Clamp(x, image.width - 1), Clamp(y, image.height - 1));
}

std::uint8_t CodeUnder(const WorkingImage& image, std::int32_t x, std::int32_t y, Border border) {
    unsigned code = 0;
    for (int k = 0; k < 8; ++k)
        if (ObjectUnder(image, x + kColumn[k] - 1, y + kRow[k] - 1, border)) code |= 0x80U >> k;
    return static_cast<std::uint8_t>(code);
}

std::int32_t NeighbourhoodTableRow(const neighbourhood::StepTable& step, Border border,
                                   const WorkingImage& image, std::int32_t sx, std::int32_t y,
                                   std::int32_t w, std::uint8_t* dest_row) {
    const bool fixed = border == Border::Fixed;
    if (fixed && (y == 0 || y == image.height - 1)) return 0;
    std::int32_t removed = 0;
    for (std::int32_t c = 0; c < w; ++c) {
        const std::int32_t x = sx + c;
        if (fixed && (x == 0 || x == image.width - 1)) continue;
        if (!ObjectInside(image, x, y) || !step[CodeUnder(image, x, y, border)]) continue;
        dest_row[c >> 3] = static_cast<std::uint8_t>(dest_row[c >> 3] | (0x80U >> (c & 7)));
        ++removed;
    }
    return removed;
}

}  // namespace FilterSpace
