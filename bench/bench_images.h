#pragma once
// Benchmark images: overlapping filled disks of random centre and radius on
// a background, drawn until a chosen share of the pixels are object pixels.
// Deterministic for a given seed, so every kernel and tool sees the same image.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "settings/filtersettings.h"
#include "support/reference_pass.h"

namespace bench_images {

struct DiskImageOptions {
    int width = 1024;
    int height = 1024;
    double object_share = 0.35;
    int min_radius = 6;
    int max_radius = 40;
    std::uint32_t seed = 20261222;
};

inline reference::BitImage FilledDisks(const DiskImageOptions& o) {
    reference::BitImage image(o.width, o.height);
    const auto target = static_cast<std::int64_t>(o.object_share * o.width * o.height);
    std::mt19937 rng(o.seed);
    std::uniform_int_distribution<int> cx(0, o.width - 1), cy(0, o.height - 1);
    std::uniform_int_distribution<int> radius(o.min_radius, o.max_radius);
    std::int64_t objects = 0;
    while (objects < target) {
        const int x0 = cx(rng), y0 = cy(rng), r = radius(rng);
        for (int dy = -r; dy <= r; ++dy) {
            const int y = y0 + dy;
            if (y < 0 || y >= o.height) continue;
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r) ++half;
            for (int x = std::max(0, x0 - half); x <= std::min(o.width - 1, x0 + half); ++x) {
                if (!image.IsObject(x, y)) {
                    image.SetObject(x, y, true);
                    ++objects;
                }
            }
        }
    }
    return image;
}

inline reference::BitImage FilledDisks(int width, int height) {
    DiskImageOptions o;
    o.width = width;
    o.height = height;
    return FilledDisks(o);
}

// Thick strokes: `strokes` polylines of one to four segments, each wandering
// up to side/8 from a random start, drawn with round pens of width 8 to 40
// pixels (for side 4096; they scale with the side). What a page of thick
// hand-drawn lines looks like, and work for the rules' line ends.
inline reference::BitImage ThickStrokes(int side, int strokes = 60, std::uint32_t seed = 4) {
    reference::BitImage image(side, side);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> coordinate(0, side - 1);
    std::uniform_int_distribution<int> step(-side / 8, side / 8);
    std::uniform_int_distribution<int> segments(1, 4);
    std::uniform_int_distribution<int> width(std::max(2, side / 512), std::max(3, side / 100));
    const auto disk = [&image, side](int x0, int y0, int r) {
        for (int dy = -r; dy <= r; ++dy) {
            const int y = y0 + dy;
            if (y < 0 || y >= side) continue;
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r) ++half;
            for (int x = std::max(0, x0 - half); x <= std::min(side - 1, x0 + half); ++x)
                image.SetObject(x, y, true);
        }
    };
    for (int s = 0; s < strokes; ++s) {
        int x = coordinate(rng), y = coordinate(rng);
        const int r = width(rng) / 2;
        for (int k = segments(rng); k > 0; --k) {
            const int nx = std::clamp(x + step(rng), 0, side - 1);
            const int ny = std::clamp(y + step(rng), 0, side - 1);
            const int n = std::max(std::abs(nx - x), std::abs(ny - y));
            for (int i = 0; i <= n; i += std::max(1, r / 2))
                disk(x + (nx - x) * i / std::max(n, 1), y + (ny - y) * i / std::max(n, 1), r);
            disk(nx, ny, r);
            x = nx;
            y = ny;
        }
    }
    return image;
}

// A packed square image (0 bits are object pixels, side / 8 bytes per row)
// of overlapping filled disks with radii from side/256 to side/64, drawn until
// their areas add up to 0.446 of the image: about 36% object pixels. These are
// the images the pass-level benchmarks and the tool comparison share.
struct PackedImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> bytes;
};

inline PackedImage PackedDisks(int side) {
    PackedImage image{side, side, side / 8, {}};
    image.bytes.assign(static_cast<std::size_t>(image.stride) * side, 0xFF);
    std::mt19937 rng(20261222);
    const int min_radius = std::max(2, side / 256), max_radius = std::max(4, side / 64);
    std::uniform_int_distribution<int> centre(0, side - 1), radius(min_radius, max_radius);
    double area = 0.0;
    while (area < 0.446 * side * static_cast<double>(side)) {
        const int cx = centre(rng), cy = centre(rng), r = radius(rng);
        area += 3.14159265 * r * r;
        for (int dy = -r; dy <= r; ++dy) {
            const int y = cy + dy;
            if (y < 0 || y >= side) continue;
            int half = 0;
            while ((half + 1) * (half + 1) + dy * dy <= r * r) ++half;
            std::uint8_t* row = image.bytes.data() + static_cast<std::size_t>(y) * image.stride;
            for (int x = std::max(0, cx - half); x <= std::min(side - 1, cx + half); ++x)
                row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] & ~(0x80 >> (x & 7)));
        }
    }
    return image;
}

// The run's record for a whole-image run of `image` into `out` (as many
// bytes as the image), on one thread or on the multi-core executors.
inline FilterSpace::filtersettings RunRecord(const PackedImage& image,
                                             std::vector<std::uint8_t>& out, bool multi_core) {
    FilterSpace::filtersettings f{};
    f.Width = image.width;
    f.Height = image.height;
    f.StrideIn = f.StrideOut = image.stride;
    f.ChannelCountIn = f.ChannelCountOut = 1;
    f.PixelSizeIn = f.PixelSizeOut = 1;
    f.DataIn = const_cast<std::uint8_t*>(image.bytes.data());
    f.DataOut = out.data();
    f.nCoreEnabled = multi_core ? 1 : 0;
    f.nCoreExecutionSize = 2;
    return f;
}

}  // namespace bench_images
