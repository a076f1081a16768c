#pragma once
// How far each pixel of a shape lies from the shape's background: the exact
// Euclidean distance, in pixels, from the pixel's centre to the centre of
// the nearest background pixel, pixels outside the image counting as
// background. Distances are computed as exact integers (their squares) in
// time linear in the pixels (Meijster's separable method: a distance down
// each column, then the lower envelope of parabolas along each row) and in
// memory of a few rows, not of the image.

#include <cstdint>
#include <vector>

#include "analysis/skeleton.h"

namespace FilterSpace::Analysis {

// The squared distance of every set pixel of `wanted` to the background of
// `shape` (its pixels that are not set), in raster order of `wanted`'s set
// pixels; 0 where `shape` does not hold the pixel. Both images have the same
// size (std::invalid_argument otherwise). Rows without wanted pixels, and
// runs of shape pixels along a row without one, cost only their share of
// the column scan. No pixel is farther than (min(width, height) + 1) / 2
// from the outside; images whose shorter side is over 65533 pixels (more
// than 4 x 10^9 pixels) or taller than 2^31 - 3 throw std::invalid_argument.
std::vector<std::uint32_t> SquaredDistancesAt(const Skeleton& shape, const Skeleton& wanted);

// The width of the shape at a pixel from its distance d to the background:
// 2d - 1/2. The shape's edge lies between the last shape pixel's centre and
// the first background pixel's centre: half a pixel before the background
// centre on a stroke along the rows or columns, close to it on a curve or a
// slanted stroke, whose edge passes near many pixel centres. Taking it a
// quarter pixel before is never more than half a pixel off in either case:
// a bar t pixels thick measures t + 1/2 (t odd) or t - 1/2 (t even) on its
// middle row, a line one pixel wide 1.5, a disc of radius r from 10 up
// between 2r - 1/2 and 2r at its centre. 0 for a pixel outside the shape.
double WidthFromSquaredDistance(std::uint32_t squared);

// The set pixels of a bit image numbered in raster order, so that values
// kept per set pixel (as SquaredDistancesAt gives them) can be found by
// position: one count per 64 pixels of the image.
class PixelRanks {
  public:
    explicit PixelRanks(const Skeleton& pixels);
    // The rank of the set pixel at (x, y); the pixel must be set.
    std::size_t Of(std::int32_t x, std::int32_t y) const;

  private:
    const Skeleton* pixels_;
    std::vector<std::uint64_t> before_;  // set pixels before each word of the store
};

}  // namespace FilterSpace::Analysis
