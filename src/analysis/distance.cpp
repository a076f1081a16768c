#include "analysis/distance.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>

namespace FilterSpace::Analysis {
namespace {

// Set bits of a word, inline: std::popcount is a library call unless the
// build targets processors with the instruction.
inline std::uint32_t CountBits(std::uint64_t v) {
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return static_cast<std::uint32_t>((v * 0x0101010101010101ull) >> 56);
}

// For each of three neighbouring columns, the least dx^2 + g^2 over a
// window of columns, where g is the distance to the background down the
// column (from the rows of the background above and below the run the row
// is in) and dx the distance to that column (both at most `cap`, beyond
// which no column can be nearer), or `best` if that is less: g is found
// once a column for all three (or only the first is measured). Squares
// stay below 2^31: cap is at most 32767.
struct ThreeSquares {
    std::int32_t value[3];
};

template <int kCentres>
inline __attribute__((always_inline)) ThreeSquares WindowMinimaOf(
    const std::int32_t* above, const std::int32_t* below, std::int32_t count, std::int32_t centre,
    std::int32_t row, std::int32_t cap, ThreeSquares best) {
    std::int32_t b0 = best.value[0], b1 = best.value[1], b2 = best.value[2];
    for (std::int32_t k = 0; k < count; ++k) {
        const std::int32_t up = row - above[k], down = below[k] - row;
        std::int32_t g = up < down ? up : down;
        g = g < cap ? g : cap;
        const std::int32_t g2 = g * g;
        auto square = [cap, g2](std::int32_t d) {
            d = d < 0 ? -d : d;
            d = d < cap ? d : cap;
            return d * d + g2;
        };
        const std::int32_t f0 = square(k - centre);
        b0 = f0 < b0 ? f0 : b0;
        if constexpr (kCentres == 3) {
            const std::int32_t f1 = square(k - centre - 1), f2 = square(k - centre - 2);
            b1 = f1 < b1 ? f1 : b1;
            b2 = f2 < b2 ? f2 : b2;
        }
    }
    return {{b0, b1, b2}};
}

ThreeSquares WindowMinimaPlain(const std::int32_t* above, const std::int32_t* below,
                               std::int32_t count, std::int32_t centre, std::int32_t row,
                               std::int32_t cap, ThreeSquares best, bool three) {
    return three ? WindowMinimaOf<3>(above, below, count, centre, row, cap, best)
                 : WindowMinimaOf<1>(above, below, count, centre, row, cap, best);
}

#if defined(__x86_64__)
// The same loops eight columns at a time, where the processor has AVX2.
__attribute__((target("avx2"))) ThreeSquares WindowMinimaAvx2(
    const std::int32_t* above, const std::int32_t* below, std::int32_t count, std::int32_t centre,
    std::int32_t row, std::int32_t cap, ThreeSquares best, bool three) {
    return three ? WindowMinimaOf<3>(above, below, count, centre, row, cap, best)
                 : WindowMinimaOf<1>(above, below, count, centre, row, cap, best);
}
#endif

using WindowMinimaFunction = ThreeSquares (*)(const std::int32_t*, const std::int32_t*,
                                              std::int32_t, std::int32_t, std::int32_t,
                                              std::int32_t, ThreeSquares, bool);

WindowMinimaFunction PickWindowMinima() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return WindowMinimaAvx2;
#endif
    return WindowMinimaPlain;
}

const WindowMinimaFunction kWindowMinima = PickWindowMinima();

// The work is done in the coordinates of the padded store: image pixel
// (x, y) is column x + 1 of row y + 1, and the border rows and columns,
// always clear, are the background outside the image.
class RowDistances {
  public:
    // How many times its length a run's windows may cost before its
    // envelope is built: a window costs some eight times less a column than
    // the envelope, which divides.
    static constexpr std::size_t kWindowBudget = 8;

    explicit RowDistances(const Skeleton& shape)
        : words_(shape.Words()),
          per_row_(static_cast<std::size_t>(shape.WordsPerRow())),
          blocks_((static_cast<std::size_t>(shape.Height()) + 2 + 63) / 64),
          transposed_(per_row_ * 64 * blocks_, 0),
          above_(per_row_ * 64, 0),
          below_(per_row_ * 64, 0) {
        Transpose(static_cast<std::size_t>(shape.Height()) + 2);
    }

    // Brings the column state to padded row `row` (called for rows 1, 2, ...
    // in order): where a vertical run of shape pixels starts in this row,
    // the background pixels just above it and just below its end.
    void EnterRow(std::size_t row) {
        for (std::size_t w = 0; w < per_row_; ++w) {
            const std::uint64_t starts = Word(row, w) & ~Word(row - 1, w);
            ForEachBit(starts, w, [&](std::size_t column) {
                above_[column] = static_cast<std::int32_t>(row - 1);
                below_[column] = static_cast<std::int32_t>(ColumnRunEnd(column, row) + 1);
            });
        }
    }

    // The squared distances of the wanted pixels of padded row `row`
    // (`wanted`: that row of the wanted image's store), appended in order.
    void AppendWanted(std::size_t row, std::span<const std::uint64_t> wanted,
                      std::vector<std::uint32_t>& out) {
        std::size_t w = 0;
        std::uint64_t bits = wanted[0];
        while (true) {
            while (bits == 0) {
                if (++w == per_row_) return;
                bits = wanted[w];
            }
            const std::size_t column = w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
            if (!IsShape(row, column)) {
                out.push_back(0);
                bits &= bits - 1;
                continue;
            }
            // The run of shape pixels holding the column: only it and the
            // background pixels at its two ends can be nearest to its pixels.
            const std::size_t first = RunStart(row, column), last = RunEnd(row, column);
            MeasureRun(row, first, last, column, wanted, out);
            // The next wanted pixel lies after the run: go on from it.
            const std::size_t next = NextWanted(wanted, last + 1);
            if (next == kNone) return;
            w = next / 64;
            bits = wanted[w] & (~std::uint64_t{0} << (next % 64));
        }
    }

  private:
    // The image by columns, 64 rows a word, so that a vertical run's end is
    // found a word at a time: for each band of 64 rows, one word per column.
    void Transpose(std::size_t rows) {
        std::uint64_t block[64];
        for (std::size_t b = 0; b < blocks_; ++b) {
            const std::size_t band_rows = std::min<std::size_t>(64, rows - b * 64);
            std::uint64_t* out = transposed_.data() + b * per_row_ * 64;
            for (std::size_t w = 0; w < per_row_; ++w) {
                std::uint64_t any = 0, all = ~std::uint64_t{0};
                for (std::size_t k = 0; k < band_rows; ++k) {
                    block[k] = Word(b * 64 + k, w);
                    any |= block[k];
                    all &= block[k];
                }
                if (any == 0) continue;
                if (all == ~std::uint64_t{0} && band_rows == 64) {
                    // Inside a large shape: every column is set all the way.
                    std::fill(out + w * 64, out + w * 64 + 64, ~std::uint64_t{0});
                    continue;
                }
                std::fill(block + band_rows, block + 64, 0);
                Transpose64(block);
                std::copy(std::begin(block), std::end(block), out + w * 64);
            }
        }
    }

    // Bit j of word i moves to bit i of word j.
    static void Transpose64(std::uint64_t (&a)[64]) {
        std::uint64_t mask = 0x00000000FFFFFFFFull;
        for (unsigned j = 32; j != 0; j >>= 1, mask ^= mask << j)
            for (unsigned k = 0; k < 64; k = ((k | j) + 1) & ~j) {
                const std::uint64_t t = ((a[k] >> j) ^ a[k | j]) & mask;
                a[k] ^= t << j;
                a[k | j] ^= t;
            }
    }

    // The last padded row of the vertical run of shape pixels that holds
    // (column, row); the clear border row below the image ends every run.
    std::size_t ColumnRunEnd(std::size_t column, std::size_t row) const {
        const std::size_t columns = per_row_ * 64;
        std::size_t b = (row + 1) / 64;
        std::uint64_t gaps =
            ~transposed_[b * columns + column] & (~std::uint64_t{0} << ((row + 1) % 64));
        while (gaps == 0) gaps = ~transposed_[++b * columns + column];
        return b * 64 + static_cast<std::size_t>(std::countr_zero(gaps)) - 1;
    }

    // The wanted pixels of the run first .. last, from `column` (the first
    // of them) on. Few pixels far apart are measured each in a window of
    // the columns that can be nearer than what bounds it already; once the
    // windows have cost kWindowBudget times the run's length, the rest are
    // read off the lower envelope of the run, built once in time of its
    // length.
    void MeasureRun(std::size_t row, std::size_t first, std::size_t last, std::size_t column,
                    std::span<const std::uint64_t> wanted, std::vector<std::uint32_t>& out) {
        const std::size_t length = last - first + 1;
        std::size_t spent = 0;
        std::size_t at = column;  // kNone, past every run, when no wanted pixel is left
        while (spent <= kWindowBudget * length) {
            // Up to three wanted columns side by side (a skeleton pixel and
            // its neighbours) share one window.
            std::size_t together = 1;
            while (together < 3 && at + together <= last && IsWanted(wanted, at + together))
                ++together;
            const ThreeSquares squares = WindowSquares(row, first, last, at, together, spent);
            for (std::size_t k = 0; k < together; ++k)
                out.push_back(static_cast<std::uint32_t>(squares.value[k]));
            at = NextWanted(wanted, at + together);
            if (at > last) return;
        }
        LowerEnvelope(row, first - 1, last + 1);
        std::size_t segment = 0;
        for (; at <= last; at = NextWanted(wanted, at + 1)) {
            const std::size_t position = at - (first - 1);
            while (segment + 1 < sites_ && starts_[segment + 1] <= position) ++segment;
            out.push_back(static_cast<std::uint32_t>(Parabola(position, segment)));
        }
    }

    // The distance to the background in the pixel's column, at most `cap`.
    std::int32_t ColumnDistance(std::size_t row, std::size_t column, std::int32_t cap) const {
        const auto r = static_cast<std::int32_t>(row);
        return std::min({r - above_[column], below_[column] - r, cap});
    }

    // The squared distance at `at` by search: R, the distance to the
    // nearer end of the run or down its column, bounds it, and only columns
    // nearer than R can hold a nearer background pixel.
    // The squared distances at `together` (1 to 3) columns from `at` on,
    // each by search: R, the distance to the nearer end of the run or down
    // its column, bounds it, and only columns nearer than R can hold a
    // nearer background pixel. One window covers all of them.
    ThreeSquares WindowSquares(std::size_t row, std::size_t first, std::size_t last, std::size_t at,
                               std::size_t together, std::size_t& spent) const {
        ThreeSquares best{{0, 0, 0}};
        std::size_t from = at, to = at;
        std::int32_t cap = 1;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t column = at + std::min(k, together - 1);
            const auto to_ends =
                static_cast<std::int32_t>(std::min(column - first + 1, last + 1 - column));
            const std::int32_t bound = ColumnDistance(row, column, to_ends);
            best.value[k] = bound * bound;
            from = std::min(from, column - static_cast<std::size_t>(bound - 1));
            to = std::max(to, column + static_cast<std::size_t>(bound - 1));
            cap = std::max(cap, bound);
        }
        const auto count = static_cast<std::int32_t>(to - from + 1);
        spent += static_cast<std::size_t>(count);
        return kWindowMinima(above_.data() + from, below_.data() + from, count,
                             static_cast<std::int32_t>(at - from), static_cast<std::int32_t>(row),
                             cap, best, together > 1);
    }

    bool IsWanted(std::span<const std::uint64_t> wanted, std::size_t column) const {
        return ((wanted[column / 64] >> (column % 64)) & 1u) != 0;
    }

    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    std::uint64_t Word(std::size_t row, std::size_t w) const { return words_[row * per_row_ + w]; }
    bool IsShape(std::size_t row, std::size_t column) const {
        return ((Word(row, column / 64) >> (column % 64)) & 1u) != 0;
    }

    template <class Visit>
    static void ForEachBit(std::uint64_t bits, std::size_t w, Visit visit) {
        for (; bits != 0; bits &= bits - 1)
            visit(w * 64 + static_cast<std::size_t>(std::countr_zero(bits)));
    }

    // The first column of the run of shape pixels holding `column`.
    std::size_t RunStart(std::size_t row, std::size_t column) const {
        std::size_t w = column / 64;
        // Background bits at or before the column; the border column 0 is one.
        std::uint64_t gaps = ~Word(row, w) & (~std::uint64_t{0} >> (63 - column % 64));
        while (gaps == 0) gaps = ~Word(row, --w);
        return w * 64 + 63 - static_cast<std::size_t>(std::countl_zero(gaps)) + 1;
    }
    // The last column of that run; the border column after the image ends it.
    std::size_t RunEnd(std::size_t row, std::size_t column) const {
        std::size_t w = column / 64;
        std::uint64_t gaps = ~Word(row, w) & (~std::uint64_t{0} << (column % 64));
        while (gaps == 0) gaps = ~Word(row, ++w);
        return w * 64 + static_cast<std::size_t>(std::countr_zero(gaps)) - 1;
    }
    // The first wanted column at or after `column`, or kNone.
    std::size_t NextWanted(std::span<const std::uint64_t> wanted, std::size_t column) const {
        std::size_t w = column / 64;
        if (w >= per_row_) return kNone;
        std::uint64_t bits = wanted[w] & (~std::uint64_t{0} << (column % 64));
        while (bits == 0) {
            if (++w == per_row_) return kNone;
            bits = wanted[w];
        }
        return w * 64 + static_cast<std::size_t>(std::countr_zero(bits));
    }

    // Squared distance to the nearest background pixel in the column, at
    // site i (a column counted from `base_`).
    std::int64_t ColumnSquare(std::size_t i) const { return heights_[i] * heights_[i]; }
    // The squared distance from position `at` to the nearest background
    // pixel in the column of site `site`.
    std::int64_t Value(std::size_t at, std::size_t site) const {
        const auto dx = static_cast<std::int64_t>(at) - static_cast<std::int64_t>(site);
        return dx * dx + ColumnSquare(site);
    }
    std::int64_t Parabola(std::size_t at, std::size_t segment) const {
        return Value(at, sites_at_[segment]);
    }
    // The last position from which site i is at least as near as site u
    // (u > i): floor((u^2 - i^2 + g(u)^2 - g(i)^2) / (2 (u - i))). It is only
    // asked where i is at least as near at a position >= 0, so the numerator
    // is not negative. The quotient is taken in floating point, which is
    // several times faster than a 64-bit division and off by at most one
    // here (it is below 2^32), then made exact.
    std::int64_t Separation(std::size_t i, std::size_t u) const {
        const auto si = static_cast<std::int64_t>(i), su = static_cast<std::int64_t>(u);
        const std::int64_t numerator = su * su - si * si + ColumnSquare(u) - ColumnSquare(i);
        const std::int64_t denominator = 2 * (su - si);
        auto q = static_cast<std::int64_t>(static_cast<double>(numerator) /
                                           static_cast<double>(denominator));
        if (q * denominator > numerator)
            --q;
        else if ((q + 1) * denominator <= numerator)
            ++q;
        return q;
    }

    // The lower envelope of the parabolas of columns `from` .. `to` (both
    // background, the run between them shape) in padded row `row`: which
    // column is nearest from each position on, positions counted from `from`.
    void LowerEnvelope(std::size_t row, std::size_t from, std::size_t to) {
        const std::size_t n = to - from + 1;
        if (heights_.size() < n) {
            heights_.resize(n);
            sites_at_.resize(n);
            starts_.resize(n);
        }
        heights_[0] = heights_[n - 1] = 0;
        // Column distances: every site between the two ends is in a vertical run.
        for (std::size_t i = 1; i + 1 < n; ++i)
            heights_[i] = ColumnDistance(row, from + i, std::numeric_limits<std::int32_t>::max());
        // Meijster's scan: the sites of the envelope so far, each with the
        // first position where it is the nearest.
        std::ptrdiff_t q = 0;
        sites_at_[0] = 0;
        starts_[0] = 0;
        for (std::size_t u = 1; u < n; ++u) {
            while (q >= 0 && Value(starts_[q], sites_at_[q]) > Value(starts_[q], u)) --q;
            if (q < 0) {
                q = 0;
                sites_at_[0] = u;
                continue;
            }
            const std::int64_t start = 1 + Separation(sites_at_[q], u);
            if (start >= static_cast<std::int64_t>(n)) continue;
            ++q;
            sites_at_[q] = u;
            starts_[q] = static_cast<std::size_t>(start);
        }
        sites_ = static_cast<std::size_t>(q) + 1;
    }

    std::span<const std::uint64_t> words_;
    std::size_t per_row_;
    std::size_t blocks_;
    std::vector<std::uint64_t> transposed_;
    // Per column: the padded row of the background pixel above and below
    // the vertical run of shape pixels that the current row is in.
    std::vector<std::int32_t> above_, below_;
    // The envelope of the current run: per site its distance to the
    // background in its column; the envelope's sites and where each starts.
    std::vector<std::int64_t> heights_;
    std::vector<std::size_t> sites_at_, starts_;
    std::size_t sites_ = 0;
};

}  // namespace

std::vector<std::uint32_t> SquaredDistancesAt(const Skeleton& shape, const Skeleton& wanted) {
    if (shape.Width() != wanted.Width() || shape.Height() != wanted.Height())
        throw std::invalid_argument(
            "the shape is " + std::to_string(shape.Width()) + " x " +
            std::to_string(shape.Height()) + " pixels, the pixels to measure " +
            std::to_string(wanted.Width()) + " x " + std::to_string(wanted.Height()));
    const std::int64_t farthest = (std::min<std::int64_t>(shape.Width(), shape.Height()) + 1) / 2;
    // Windows add two squares of at most the bound in 32 bits; rows are
    // counted in 32 bits with the border.
    if (farthest > 32767 || shape.Height() > std::numeric_limits<std::int32_t>::max() - 2)
        throw std::invalid_argument("distances in a " + std::to_string(shape.Width()) + " x " +
                                    std::to_string(shape.Height()) +
                                    " image are beyond the 32-bit sums they are found with");
    std::vector<std::uint32_t> out;
    RowDistances rows(shape);
    const auto per_row = static_cast<std::size_t>(wanted.WordsPerRow());
    const std::span<const std::uint64_t> wanted_words = wanted.Words();
    for (std::size_t row = 1; row <= static_cast<std::size_t>(shape.Height()); ++row) {
        rows.EnterRow(row);
        const auto wanted_row = wanted_words.subspan(row * per_row, per_row);
        if (std::any_of(wanted_row.begin(), wanted_row.end(),
                        [](std::uint64_t w) { return w != 0; }))
            rows.AppendWanted(row, wanted_row, out);
    }
    return out;
}

double WidthFromSquaredDistance(std::uint32_t squared) {
    return squared == 0 ? 0.0 : 2.0 * std::sqrt(static_cast<double>(squared)) - 0.5;
}

PixelRanks::PixelRanks(const Skeleton& pixels) : pixels_(&pixels) {
    const std::span<const std::uint64_t> words = pixels.Words();
    before_.resize(words.size());
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        before_[i] = count;
        count += CountBits(words[i]);
    }
}

std::size_t PixelRanks::Of(std::int32_t x, std::int32_t y) const {
    const auto column = static_cast<std::size_t>(x) + 1;
    const std::size_t word =
        (static_cast<std::size_t>(y) + 1) * static_cast<std::size_t>(pixels_->WordsPerRow()) +
        column / 64;
    const std::uint64_t earlier =
        pixels_->Words()[word] & ((std::uint64_t{1} << (column % 64)) - 1);
    return static_cast<std::size_t>(before_[word]) +
           static_cast<std::size_t>(std::popcount(earlier));
}

}  // namespace FilterSpace::Analysis
