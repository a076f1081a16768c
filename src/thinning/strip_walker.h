#pragma once
// The one strip walker of every rule's word kernels. A lane type decides a
// strip of 64 * kWords columns for a run of rows, row after row: each row's
// bits are formed once, under the rule's border convention, and serve as the
// below, centre and above rows of three windows in turn. What a rule decides
// from those rows is its step (a "Step" class, one per rule and step):
//
//   kBorder       how pixels beyond the image read (Border::RepeatEdge: the
//                 edge pixel; Background; Fixed: the nearest pixel, and the
//                 walker never removes a pixel of the outermost rows and
//                 columns)
//   kObjectBits   whether the step works on object bits (1 = object) or on
//                 the image's own background bits
//   WestCarryIn(image, y, sx)
//                 the state the step hands on along a row, for the column just
//                 left of the rectangle (sx > 0); 0 where it keeps none
//   NorthBefore<Lanes>(bits, y0, a, m, image, x0)
//                 the state of the row above y0 when a walk starts there; `bits(y)`
//                 gives any row's bits, `a` and `m` are rows y0 - 1 and y0
//   Row<Lanes, kLeftEdge>(a, m, b, north, west, own, spot)
//                 the removals of the row whose window rows are a, m, b;
//                 `north` is the state the row above left in `own`, `west` the
//                 state of the strip to the left in this row (in the image's
//                 first column, kLeftEdge, it means nothing); sets `own`.
//
// The walker skips the rows without an object at either end of the run (they
// remove nothing and hand on no state), keeps every row's state for the next
// row and the strip to the right, and writes and counts the removals.

#include <cstddef>
#include <cstdint>

#include "thinning/rules.h"
#include "thinning/word_lanes.h"

namespace FilterSpace {
namespace {

// Where a step is in the image when the walker asks it for a row.
struct StripSpot {
    const WorkingImage& image;
    std::int64_t x0;  // the strip's first column
    std::int32_t y;   // the row
};

// The image's bit (1 = background) of a pixel just beyond the row's left or
// right end, whose nearest pixel inside is `edge`.
template <Border kBorder>
THINNING_INLINE Word BeyondSide(const std::uint8_t* row, std::int64_t edge) {
    if constexpr (kBorder == Border::Background) {
        return 1U;
    } else {
        return BackgroundPixel(row, edge);
    }
}

// The image's bits of one window row for the strip at x0, which lies inside
// the row. Inside the row a load one byte before (after) the strip holds each
// word's left (right) neighbour in bit 56 (bit 7).
template <class Lanes, Border kBorder, bool kLeftEdge, bool kRightEdge>
THINNING_INLINE RowBits<typename Lanes::V> RawStripRow(const std::uint8_t* row, std::int32_t width,
                                                       std::int64_t x0) {
    using V = typename Lanes::V;
    const std::uint8_t* p = row + x0 / 8;
    const V c = Lanes::Load(p);
    V l;
    V r;
    if constexpr (kLeftEdge) {
        l = (c >> 1) | (Lanes::Before(c, Lanes::Splat(BeyondSide<kBorder>(row, 0))) << 63);
    } else {
        l = (c >> 1) | (Lanes::Load(p - 1) << 7);
    }
    if constexpr (kRightEdge) {
        const Word right = BeyondSide<kBorder>(row, width - 1);
        r = (c << 1) | (Lanes::After(c, Lanes::Splat(right << 63)) >> 63);
    } else {
        r = (c << 1) | (Lanes::Load(p + 1) >> 7);
    }
    return {c, l, r};
}

// The same for a word that reaches beyond the row's end (x0 < width < x0 +
// 64), read byte by byte; the pixels beyond the width read as the border says.
template <Border kBorder>
inline RowBits<Word> RawTailRow(const std::uint8_t* row, std::int32_t width, std::int64_t x0) {
    const std::int64_t row_bytes = (static_cast<std::int64_t>(width) + 7) / 8;
    Word raw = 0;
    for (std::int64_t i = 0; i < 8; ++i) {
        const std::int64_t b = x0 / 8 + i;
        raw = (raw << 8) | (b < row_bytes ? row[b] : 0xFFU);
    }
    const Word beyond_bit = BeyondSide<kBorder>(row, width - 1);
    const std::int64_t beyond = x0 + 64 - width;
    const Word mask = beyond >= 64 ? kAllPixels : (Word{1} << beyond) - 1;
    raw = (raw & ~mask) | (beyond_bit != 0 ? mask : 0);
    const Word left = x0 > 0 ? BackgroundPixel(row, x0 - 1) : BeyondSide<kBorder>(row, 0);
    return {raw, (raw >> 1) | (left << 63), (raw << 1) | beyond_bit};
}

// The removals a Border::Fixed step may make in the strip at x0: every
// column but the image's first and last.
template <class Lanes>
inline typename Lanes::V InnerColumns(std::int64_t x0, std::int32_t width) {
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    std::uint8_t bytes[8 * Lanes::kWords];
    std::memset(bytes, 0xFF, sizeof bytes);
    const auto clear = [&](std::int64_t x) {
        if (x >= x0 && x < x0 + kPixels)
            bytes[(x - x0) / 8] &= static_cast<std::uint8_t>(~(0x80U >> ((x - x0) % 8)));
    };
    clear(0);
    clear(width - 1);
    return Lanes::Load(bytes);
}

// The bits of one window row as the step reads them: under its border
// convention, object bits or the image's own.
template <class Lanes, class Step, bool kLeftEdge, bool kRightEdge, bool kPartial>
THINNING_INLINE RowBits<typename Lanes::V> StepRow(const std::uint8_t* row, std::int32_t width,
                                                   std::int64_t x0) {
    RowBits<typename Lanes::V> b;
    if constexpr (kPartial) {
        b = RawTailRow<Step::kBorder>(row, width, x0);
    } else {
        b = RawStripRow<Lanes, Step::kBorder, kLeftEdge, kRightEdge>(row, width, x0);
    }
    if constexpr (Step::kObjectBits) b = {~b.c, ~b.l, ~b.r};
    return b;
}

// The walk of one strip at x0 down rows y0 .. y0 + rows - 1 (rows <=
// kStripRows), row r's removals at dest + r * dest_stride. `west[r]` holds the
// state of row r in the strip to the left and receives this strip's. kTail:
// a single word whose removals count only for its first `pixels` pixels, read
// byte by byte (kPartial) when it reaches beyond the row's end. Never
// inlined: in a kernel that holds every strip and tail variant the row loop
// keeps its vectors in registers only in a function of its own.
template <class Lanes, class Step, bool kLeftEdge, bool kRightEdge, bool kTail, bool kPartial>
__attribute__((noinline)) std::int32_t WalkStrip(const Step& step, const WorkingImage& image,
                                                 std::int64_t x0, std::int32_t y0,
                                                 std::int32_t rows, std::uint8_t* dest,
                                                 std::int32_t dest_stride, typename Lanes::V* west,
                                                 std::int64_t pixels) {
    using V = typename Lanes::V;
    constexpr Border kBorder = Step::kBorder;
    const std::int32_t width = image.width;
    const auto bits_of = [width, x0](const std::uint8_t* row) {
        return StepRow<Lanes, Step, kLeftEdge, kRightEdge, kPartial>(row, width, x0);
    };
    const auto blank = [&image, width, x0](std::int32_t y) {
        if constexpr (kPartial) {
            return Lanes::All(RawTailRow<kBorder>(ImageRow(image, y), width, x0).c);
        } else {
            return Lanes::All(Lanes::Load(ImageRow(image, y) + x0 / 8));
        }
    };
    // Rows without an object in the strip remove nothing and hand on no
    // state: the walk starts and ends at rows with objects.
    while (rows > 0 && blank(y0)) {
        *west++ = V{};
        dest += dest_stride;
        ++y0;
        --rows;
    }
    while (rows > 0 && blank(y0 + rows - 1)) west[--rows] = V{};
    if (rows == 0) return 0;

    const std::int32_t last = image.height - 1;
    const std::ptrdiff_t stride = image.stride;
    const std::uint8_t* const data = image.data;
    // Rows beyond the top and bottom: background, or the edge row again.
    const V outside = Step::kObjectBits ? Lanes::Splat(0) : Lanes::Splat(kAllPixels);
    const auto bits = [&](std::int32_t y) {
        if (y < 0 || y > last) {
            if constexpr (kBorder == Border::Background)
                return RowBits<V>{outside, outside, outside};
            y = y < 0 ? 0 : last;
        }
        return bits_of(data + static_cast<std::ptrdiff_t>(y) * stride);
    };
    RowBits<V> a = bits(y0 - 1);
    RowBits<V> m = bits(y0);
    V north = step.template NorthBefore<Lanes>(bits, y0, a, m, image, x0);
    // The row under the last: read only under Border::Background.
    RowBits<V> under_last{};
    if constexpr (kBorder == Border::Background) under_last = bits(last + 1);
    const std::uint8_t* below =
        data + static_cast<std::ptrdiff_t>(y0 < last ? y0 + 1 : last) * stride;
    V inner_columns{};
    if constexpr (kBorder == Border::Fixed) inner_columns = InnerColumns<Lanes>(x0, width);
    std::int32_t removed = 0;
    for (std::int32_t r = 0; r < rows; ++r) {
        const std::int32_t y = y0 + r;
        // Below the last row: background, or the last row again, where
        // `below` stays.
        RowBits<V> b;
        if constexpr (kBorder == Border::Background) {
            b = y < last ? StepRow<Lanes, Step, kLeftEdge, kRightEdge, kPartial>(below, width, x0)
                         : under_last;
        } else {
            b = StepRow<Lanes, Step, kLeftEdge, kRightEdge, kPartial>(below, width, x0);
        }
        if (y + 1 < last) below += stride;
        V own{};
        V removable = step.template Row<Lanes, kLeftEdge>(a, m, b, north, west[r], own,
                                                          StripSpot{image, x0, y});
        if constexpr (kBorder == Border::Fixed) {
            removable &= inner_columns;
            if (y == 0 || y == last) removable &= Lanes::Splat(0);
        }
        if (!Lanes::None(removable)) {
            std::uint8_t* row_dest = dest + static_cast<std::ptrdiff_t>(r) * dest_stride;
            if constexpr (kTail) {
                removed += OrWordInto(row_dest, removable, pixels);
            } else {
                removed += Lanes::OrInto(row_dest, removable);
            }
        }
        west[r] = own;
        north = own;
        a = m;
        m = b;
    }
    return removed;
}

// The strips of a lane type while a whole strip fits into the rectangle.
// Advances `c` (the column offset in the rectangle) past the strips it did;
// `west_carry[r]` is row r's state at the column left of the first strip and
// receives that at the last strip's right end.
template <class Lanes, class Step>
inline void StripsOf(const Step& step, const WorkingImage& image, std::int64_t sx, std::int64_t w,
                     std::int32_t y0, std::int32_t rows, std::uint8_t* dest,
                     std::int32_t dest_stride, Word* west_carry, std::int64_t& c,
                     std::int32_t& removed) {
    using V = typename Lanes::V;
    constexpr std::int64_t kPixels = 64 * Lanes::kWords;
    if (w - c < kPixels) return;
    V west[kStripRows];
    for (std::int32_t r = 0; r < rows; ++r) west[r] = Lanes::Splat(west_carry[r]);
    for (; w - c >= kPixels; c += kPixels) {
        const std::int64_t x0 = sx + c;
        std::uint8_t* d = dest + c / 8;
        const bool left = x0 == 0;
        const bool right = x0 + kPixels == image.width;
        if (left && right) {
            removed += WalkStrip<Lanes, Step, true, true, false, false>(
                step, image, x0, y0, rows, d, dest_stride, west, kPixels);
        } else if (left) {
            removed += WalkStrip<Lanes, Step, true, false, false, false>(
                step, image, x0, y0, rows, d, dest_stride, west, kPixels);
        } else if (right) {
            removed += WalkStrip<Lanes, Step, false, true, false, false>(
                step, image, x0, y0, rows, d, dest_stride, west, kPixels);
        } else {
            removed += WalkStrip<Lanes, Step, false, false, false, false>(
                step, image, x0, y0, rows, d, dest_stride, west, kPixels);
        }
    }
    for (std::int32_t r = 0; r < rows; ++r) west_carry[r] = Lanes::LastBit(west[r]);
}

// The words left at the rectangle's right end, one strip of one word each.
template <class Step>
inline void TailWordsOf(const Step& step, const WorkingImage& image, std::int64_t sx,
                        std::int64_t w, std::int32_t y0, std::int32_t rows, std::uint8_t* dest,
                        std::int32_t dest_stride, Word* west, std::int64_t c,
                        std::int32_t& removed) {
    for (; c < w; c += 64) {
        const std::int64_t x0 = sx + c;
        std::uint8_t* d = dest + c / 8;
        const std::int64_t pixels = w - c;
        const bool left = x0 == 0;
        if (x0 + 64 > image.width) {
            if (left) {
                removed += WalkStrip<WordLanes, Step, true, true, true, true>(
                    step, image, x0, y0, rows, d, dest_stride, west, pixels);
            } else {
                removed += WalkStrip<WordLanes, Step, false, true, true, true>(
                    step, image, x0, y0, rows, d, dest_stride, west, pixels);
            }
        } else if (x0 + 64 == image.width) {
            if (left) {
                removed += WalkStrip<WordLanes, Step, true, true, true, false>(
                    step, image, x0, y0, rows, d, dest_stride, west, pixels);
            } else {
                removed += WalkStrip<WordLanes, Step, false, true, true, false>(
                    step, image, x0, y0, rows, d, dest_stride, west, pixels);
            }
        } else if (left) {
            removed += WalkStrip<WordLanes, Step, true, false, true, false>(
                step, image, x0, y0, rows, d, dest_stride, west, pixels);
        } else {
            removed += WalkStrip<WordLanes, Step, false, false, true, false>(
                step, image, x0, y0, rows, d, dest_stride, west, pixels);
        }
    }
}

// A row kernel of `step`: for each run of up to kStripRows rows, strips of the
// widest lane types first, then single words to the rectangle's right end.
template <class Step, class... Lanes>
inline std::int32_t WalkRows(const Step& step, const WorkingImage& image, std::int32_t sx,
                             std::int32_t y, std::int32_t w, std::int32_t rows, std::uint8_t* dest,
                             std::int32_t dest_stride) {
    if (w <= 0 || rows <= 0) return 0;
    std::int32_t removed = 0;
    Word west_carry[kStripRows];
    for (std::int32_t r0 = 0; r0 < rows; r0 += kStripRows) {
        const std::int32_t n = rows - r0 < kStripRows ? rows - r0 : kStripRows;
        const std::int32_t y0 = y + r0;
        std::uint8_t* d = dest + static_cast<std::ptrdiff_t>(r0) * dest_stride;
        for (std::int32_t r = 0; r < n; ++r)
            west_carry[r] = sx == 0 ? 0 : step.WestCarryIn(image, y0 + r, sx);
        std::int64_t c = 0;
        (StripsOf<Lanes>(step, image, sx, w, y0, n, d, dest_stride, west_carry, c, removed), ...);
        TailWordsOf(step, image, sx, w, y0, n, d, dest_stride, west_carry, c, removed);
    }
    return removed;
}

}  // namespace
}  // namespace FilterSpace
