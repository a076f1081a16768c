// The topology-preserving rule in its table form: the reference that the word
// kernels must match bit for bit. The rule itself is described in
// topology_kernel.h.

#include <array>
#include <cstddef>
#include <cstdint>

#include "thinning/topology_kernel.h"

namespace FilterSpace {
namespace {

// Code bits of the neighbours.
constexpr unsigned kNW = 0x80, kN = 0x40, kW = 0x10, kE = 0x08;

// Position (column, row) in the 3 x 3 window of each code bit 7 .. 0.
constexpr int kColumn[8] = {0, 1, 2, 0, 2, 0, 1, 2};
constexpr int kRow[8] = {0, 0, 0, 1, 1, 2, 2, 2};

constexpr int BitAt(int column, int row) {
    for (int k = 0; k < 8; ++k)
        if (kColumn[k] == column && kRow[k] == row) return 7 - k;
    return -1;  // the centre
}

// Number of components among the neighbours whose bit in `members` is set:
// with `diagonal` true two of them touch when 8-adjacent, otherwise when
// 4-adjacent. Only components for which `counts` holds of some member count.
template <class Counts>
constexpr int Components(unsigned members, bool diagonal, Counts counts) {
    unsigned seen = 0;
    int components = 0;
    for (int start = 0; start < 8; ++start) {
        if ((members >> start & 1U) == 0 || (seen >> start & 1U) != 0) continue;
        unsigned component = 1U << start;
        for (bool grew = true; grew;) {
            grew = false;
            for (int a = 0; a < 8; ++a) {
                if ((component >> a & 1U) == 0) continue;
                for (int b = 0; b < 8; ++b) {
                    if ((members >> b & 1U) == 0 || (component >> b & 1U) != 0) continue;
                    const int dc = kColumn[7 - a] - kColumn[7 - b];
                    const int dr = kRow[7 - a] - kRow[7 - b];
                    const int reach = (dc < 0 ? -dc : dc) + (dr < 0 ? -dr : dr);
                    const bool touch =
                        diagonal ? (dc >= -1 && dc <= 1 && dr >= -1 && dr <= 1) : reach == 1;
                    if (touch) {
                        component |= 1U << b;
                        grew = true;
                    }
                }
            }
        }
        seen |= component;
        bool counted = false;
        for (int k = 0; k < 8; ++k)
            if ((component >> k & 1U) != 0 && counts(k)) counted = true;
        if (counted) ++components;
    }
    return components;
}

// Simple under (8, 4) connectivity: the object neighbours make one
// 8-component, and the background neighbours exactly one 4-component that
// touches the pixel's side.
constexpr bool Simple(unsigned code) {
    const int objects = Components(code, true, [](int) { return true; });
    const unsigned background = ~code & 0xFFU;
    const int sides = Components(background, false, [](int k) {
        const int bit = k;
        return bit == BitAt(1, 0) || bit == BitAt(0, 1) || bit == BitAt(2, 1) || bit == BitAt(1, 2);
    });
    return objects == 1 && sides == 1;
}

constexpr int Neighbours(unsigned code) {
    int n = 0;
    for (; code != 0; code &= code - 1) ++n;
    return n;
}

constexpr bool FourAdjacent(int a, int b) {
    const int dc = kColumn[7 - a] - kColumn[7 - b];
    const int dr = kRow[7 - a] - kRow[7 - b];
    return (dc < 0 ? -dc : dc) + (dr < 0 ? -dr : dr) == 1;
}

// A line end: one object neighbour, or two that are 4-adjacent to each other
// (a side neighbour and the corner beside it), as at the end of a staircase
// or of a line that meets it at a corner.
constexpr bool LineEnd(unsigned code) {
    const int n = Neighbours(code);
    if (n == 1) return true;
    if (n != 2) return false;
    const int low = __builtin_ctz(code);
    const int high = 31 - __builtin_clz(code);
    return FourAdjacent(low, high);
}

struct CodeTables {
    std::array<bool, 256> simple{};
    std::array<bool, 256> candidate{};
};

constexpr CodeTables MakeTables() {
    CodeTables t;
    for (unsigned code = 0; code < 256; ++code) {
        t.simple[code] = Simple(code);
        // An isolated pixel is not simple, so a candidate has two or more
        // object neighbours.
        t.candidate[code] = t.simple[code] && !LineEnd(code);
    }
    return t;
}

constexpr CodeTables kTables = MakeTables();

bool ObjectAt(const WorkingImage& image, std::int32_t x, std::int32_t y) {
    if (x < 0 || y < 0 || x >= image.width || y >= image.height) return false;
    const std::uint8_t byte = image.data[static_cast<std::ptrdiff_t>(y) * image.stride + x / 8];
    return ((byte >> (7 - x % 8)) & 1U) == 0;
}

bool Removable(const WorkingImage& image, std::int32_t x, std::int32_t y, bool east_partner) {
    const std::uint8_t c = BackgroundFramedCode(image, x, y);
    if (!kTables.candidate[c]) return false;
    if ((c & kN) != 0) {
        const std::uint8_t north = BackgroundFramedCode(image, x, y - 1);
        if (kTables.candidate[north] && !kTables.simple[c & ~kN]) return false;
    }
    const unsigned side = east_partner ? kE : kW;
    if ((c & side) != 0) {
        const std::uint8_t partner = BackgroundFramedCode(image, east_partner ? x + 1 : x - 1, y);
        if (kTables.candidate[partner] && !kTables.simple[c & ~side]) return false;
    }
    return !(MaybeLastOfSmallComponent(c) && KeepsSmallComponent(image, x, y));
}

// The object pixels of the 2 x 2 square at (x0, y0) have no object neighbour
// outside it: they are a whole component.
bool AloneInSquare(const WorkingImage& image, std::int32_t x0, std::int32_t y0) {
    for (std::int32_t y = y0; y <= y0 + 1; ++y) {
        for (std::int32_t x = x0; x <= x0 + 1; ++x) {
            if (!ObjectAt(image, x, y)) continue;
            for (std::int32_t ny = y - 1; ny <= y + 1; ++ny)
                for (std::int32_t nx = x - 1; nx <= x + 1; ++nx) {
                    const bool in_square = nx >= x0 && nx <= x0 + 1 && ny >= y0 && ny <= y0 + 1;
                    if (!in_square && ObjectAt(image, nx, ny)) return false;
                }
        }
    }
    return true;
}

}  // namespace

bool MaybeLastOfSmallComponent(std::uint8_t code) {
    return code == (kNW | kN | kW);
}

bool KeepsSmallComponent(const WorkingImage& image, std::int32_t x, std::int32_t y) {
    // The pixel is the lower right one of its square: the last in raster order.
    return AloneInSquare(image, x - 1, y - 1);
}

bool IsSimpleCode(std::uint8_t code) {
    return kTables.simple[code];
}
bool IsCandidateCode(std::uint8_t code) {
    return kTables.candidate[code];
}

std::uint8_t BackgroundFramedCode(const WorkingImage& image, std::int32_t x, std::int32_t y) {
    unsigned code = 0;
    for (int k = 0; k < 8; ++k)
        if (ObjectAt(image, x + kColumn[k] - 1, y + kRow[k] - 1)) code |= 0x80U >> k;
    return static_cast<std::uint8_t>(code);
}

std::int32_t TopologyTableRowKernel(const filtersettings& f, const WorkingImage& image,
                                    std::int32_t sx, std::int32_t y, std::int32_t w,
                                    std::uint8_t* dest_row) {
    const bool east_partner = (f.SubIteration & 1) != 0;
    std::int32_t removed = 0;
    for (std::int32_t c = 0; c < w; ++c) {
        const std::int32_t x = sx + c;
        if (!ObjectAt(image, x, y) || !Removable(image, x, y, east_partner)) continue;
        dest_row[c >> 3] = static_cast<std::uint8_t>(dest_row[c >> 3] | (0x80U >> (c & 7)));
        ++removed;
    }
    return removed;
}

}  // namespace FilterSpace
