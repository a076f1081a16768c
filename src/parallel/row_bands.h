#pragma once
// An image's rows cut into bands, one per thread: how many bands an image is
// worth, where each band begins, and a call per band on threads of its own.
// The band run of every filter run lays out its threads this way, and the
// Python module packs and unpacks its arrays this way, so a change of the
// split or of the share a thread is worth is made here, once, for both.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace FilterSpace {

// The smallest share of an image worth a thread of its own: below it the
// hand-overs between steps cost more than the thread gains. Measured with
// bench_run on the disks images: 1024 x 1024 (one such share) is faster on
// one thread than on two, 2048 x 2048 faster on two or four than on one.
inline constexpr std::int64_t kPixelsPerThread = std::int64_t{1} << 20;
// Packing a pixel into the one-bit image, or unpacking it (the Python
// module's NumPy conversion), costs far less than a pass over it: a thread
// of its own is worth twice the share there. With one share, images of two
// to four shares were packed up to twice as slowly on a busy machine.
inline constexpr std::int64_t kPixelsPerPackingThread = 2 * kPixelsPerThread;

// Bands worth cutting a `width` x `height` image into, at most `threads`: a
// band that has fewer than `pixels_per_band` pixels costs more in hand-overs
// than its thread gains, and each band has at least one row.
constexpr std::int32_t BandsWorthRunning(std::int64_t width, std::int64_t height,
                                         std::int32_t threads,
                                         std::int64_t pixels_per_band = kPixelsPerThread) {
    if (threads <= 1 || width <= 0 || height <= 0) return 1;
    const std::int64_t by_size = width * height / std::max<std::int64_t>(1, pixels_per_band);
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(std::min<std::int64_t>({by_size, threads, height}), 1, threads));
}

// The first row of band `band` of `bands` over `height` rows; band `bands`
// (one past the last) begins at `height`. Bands differ by at most one row.
constexpr std::int64_t BandStart(std::int64_t height, std::int64_t bands, std::int64_t band) {
    return height * band / bands;
}

// Calls rows(first, end) once for each band of a `width` x `height` image's
// rows, as many bands of `pixels_per_band` as the image is worth on up to
// `threads` threads (at least 1), each on a thread of its own and the first
// on the calling thread. Where no thread can be started, the bands left run
// on the calling thread. Returns once every band is done.
template <class Rows>
void ForRowBands(std::int64_t height, std::int64_t width, std::int32_t threads,
                 std::int64_t pixels_per_band, Rows rows) {
    const std::int64_t bands = BandsWorthRunning(width, height, threads, pixels_per_band);
    if (bands <= 1) return rows(std::int64_t{0}, height);
    std::vector<std::jthread> helpers;
    helpers.reserve(static_cast<std::size_t>(bands - 1));
    std::int64_t band = 1;
    try {
        for (; band < bands; ++band)
            helpers.emplace_back([&rows, first = BandStart(height, bands, band),
                                  end = BandStart(height, bands, band + 1)] { rows(first, end); });
    } catch (const std::system_error&) {
        // No thread to be had: the bands left go on this one.
        for (; band < bands; ++band)
            rows(BandStart(height, bands, band), BandStart(height, bands, band + 1));
    }
    rows(std::int64_t{0}, BandStart(height, bands, 1));
}

}  // namespace FilterSpace
