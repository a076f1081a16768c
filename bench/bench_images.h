#pragma once
// Benchmark images: overlapping filled disks of random centre and radius on
// a background, drawn until a chosen share of the pixels are object pixels.
// Deterministic for a given seed, so every kernel and tool sees the same image.

#include <algorithm>
#include <cstdint>
#include <random>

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

}  // namespace bench_images
