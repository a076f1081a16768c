#pragma once
// The topology-preserving rule: the pass that FilterCore runs when the record
// asks for it (PreserveTopology nonzero). Every row kernel here gives exactly
// the removals of TopologyTableRowKernel.
//
// The rule. Pixels beyond the image's edge are background. Object pixels are
// 8-connected, background 4-connected. A pass is two parallel steps; step s
// (the record's SubIteration, 0 or 1) removes at once every object pixel q
// that is
//   1. a candidate: simple (its removal changes neither the object's nor the
//      background's components, seen in its 3 x 3 window: Yokoi's
//      8-connectivity number is 1) and not a line end (a line end has one
//      object neighbour, or two that are 4-adjacent to each other: a side
//      neighbour and the corner beside it, as at the end of a staircase);
//   2. not in conflict with its north neighbour: if N is a candidate, q must
//      still be simple with N removed;
//   3. not in conflict with its west neighbour (step 0) or its east neighbour
//      (step 1), in the same sense;
//   4. not the last pixel, in raster order (the lower right one), of an
//      object component that is a whole 2 x 2 square.
// Within a step, of two 4-adjacent candidates whose removal together would
// cut the object, the southern one stays, and the eastern (step 0) or the
// western (step 1) one: so strokes two pixels thick keep one line in every
// direction, whichever way they lean.
//
// Why it keeps topology. Ronse showed that a set of pixels removed in
// parallel keeps the topology of an (8, 4) image when every pixel of the set
// is simple, every two 4-adjacent pixels of the set are a simple pair, and no
// object component that fits in a 2 x 2 square is removed whole
// (C. Ronse, "Minimal test patterns for connectivity preservation in parallel
// thinning algorithms for binary digital images", Discrete Applied
// Mathematics 21 (1988) 67-79; T. Y. Kong, "On topology preservation in 2-D
// and 3-D thinning", IJPRAI 9 (1995) 813-844). Conditions 1 to 3 give the
// first two for every pair, since one of the two pixels checks the other.
// Line ends stay, so a component of two pixels never goes (each has one
// neighbour), nor one of three in a square (its two arms are line ends: each
// has the corner pixel and the other arm, 4-adjacent to each other), and
// condition 4 keeps one pixel of a whole square. The
// simple-pixel test is S. Yokoi, J. Toriwaki, T. Fukumura, "An analysis of
// topological properties of digitized binary pictures using local
// features", CGIP 4 (1975) 63-73.
//
// Why the skeleton is minimal. In any step the topmost candidate (leftmost
// in step 0, rightmost in step 1) has no candidate partner to defer to, and
// condition 4 never holds for it (every pixel of a square is a candidate,
// and two lie in the row above). So a step removes something whenever a
// candidate is left, and when a pass removes nothing every remaining pixel
// is a line end or not simple; thinning that result again changes nothing.
//
// Why thin lines keep their extent. An 8-connected line one pixel wide is a
// fixed point: its inner pixels have two object neighbours that do not
// touch, so they are not simple, and its ends are line ends. A 4-connected
// staircase one pixel wide can lose only pixels where it turns (the only
// simple ones, with two side neighbours that touch at a corner), never two
// 4-adjacent ones at once, and its ends, whose neighbours are a side and the
// corner beside it, stay: it thins to an 8-connected line between the same
// two end pixels.
//
// The look stays close to the filter's own rule (Zhang and Suen's tests,
// decided on the image as it stood, with the north and west neighbours'
// windows deciding between pixels of a thick line): each step peels the
// outer layer from every side, and a pass is two steps only so that the
// horizontal preference can change sides.

#include <cstdint>

#include "thinning/pass_kernel.h"
#include "thinning/thinning.h"

namespace FilterSpace {

// The table form: each pixel's windows formed bit by bit, each test one
// lookup in a table built from the definition of a simple pixel.
std::int32_t TopologyTableRowKernel(const filtersettings& f, const WorkingImage& image,
                                    std::int32_t sx, std::int32_t y, std::int32_t w,
                                    std::uint8_t* dest_row);

// Word-parallel forms: 64 pixels per step with plain integers, and 256 or 512
// with AVX2 or AVX-512, each walking column strips down the run of rows.
std::int32_t TopologyPortableRowKernel(const filtersettings& f, const WorkingImage& image,
                                       std::int32_t sx, std::int32_t y, std::int32_t w,
                                       std::int32_t rows, std::uint8_t* dest,
                                       std::int32_t dest_stride);
#if defined(THINNING_X86_KERNELS)
std::int32_t TopologyAvx2RowKernel(const filtersettings& f, const WorkingImage& image,
                                   std::int32_t sx, std::int32_t y, std::int32_t w,
                                   std::int32_t rows, std::uint8_t* dest, std::int32_t dest_stride);
std::int32_t TopologyAvx512RowKernel(const filtersettings& f, const WorkingImage& image,
                                     std::int32_t sx, std::int32_t y, std::int32_t w,
                                     std::int32_t rows, std::uint8_t* dest,
                                     std::int32_t dest_stride);
#endif

// The topology-preserving row kernel of `kernel` (Auto: the fastest this
// processor runs), or null when this processor or build cannot run it.
RowKernel TopologyRowKernelFor(PassKernel kernel);

// Whether the pixel with neighbourhood code `code` (bits NW, N, NE, W, E, SW,
// S, SE from 7 to 0, 1 = object) is simple; whether it is a candidate
// (simple and not a line end).
bool IsSimpleCode(std::uint8_t code);
bool IsCandidateCode(std::uint8_t code);

// Condition 4: whether a candidate with neighbourhood code `code` may be the
// last pixel of a component that is a whole 2 x 2 square (its object
// neighbours are NW, N and W only); and, read from the image, whether the
// pixel at (x, y) is that last pixel.
bool MaybeLastOfSmallComponent(std::uint8_t code);
bool KeepsSmallComponent(const WorkingImage& image, std::int32_t x, std::int32_t y);

// The object pixel's neighbourhood code at (x, y), pixels beyond the image
// being background.
std::uint8_t BackgroundFramedCode(const WorkingImage& image, std::int32_t x, std::int32_t y);

}  // namespace FilterSpace
