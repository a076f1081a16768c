#pragma once
// Images for the pass tests: drawn as text, or random with a chosen density.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/reference_pass.h"

namespace thinning_test {

// '#' is an object pixel, anything else background; all rows the same length.
inline reference::BitImage FromArt(const std::vector<std::string>& rows) {
    const int width = rows.empty() ? 0 : static_cast<int>(rows.front().size());
    reference::BitImage image(width, static_cast<int>(rows.size()));
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < width; ++x)
            image.SetObject(x, y,
                            rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] == '#');
    return image;
}

inline std::vector<std::string> ToArt(const reference::BitImage& image) {
    std::vector<std::string> rows;
    for (int y = 0; y < image.height; ++y) {
        std::string row;
        for (int x = 0; x < image.width; ++x) row += image.IsObject(x, y) ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// A background image with a filled rectangle of object pixels.
inline reference::BitImage WithBox(int width, int height, int bx, int by, int bw, int bh) {
    reference::BitImage image(width, height);
    for (int y = by; y < by + bh; ++y)
        for (int x = bx; x < bx + bw; ++x) image.SetObject(x, y, true);
    return image;
}

// Every byte random first, so padding and the bits beyond the width hold
// garbage, then every pixel an object pixel with the given probability.
inline reference::BitImage RandomImage(std::mt19937& rng, int width, int height, int padding,
                                       double density) {
    reference::BitImage image(width, height, (width + 7) / 8 + padding);
    for (auto& b : image.bytes) b = static_cast<std::uint8_t>(rng());
    std::bernoulli_distribution object(density);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.SetObject(x, y, object(rng));
    return image;
}

// Thick shapes, where every rule of the pass has work to do: overlapping
// filled rectangles on a random background of the given density.
inline reference::BitImage RandomBlobs(std::mt19937& rng, int width, int height, int padding,
                                       double noise) {
    reference::BitImage image = RandomImage(rng, width, height, padding, noise);
    const int blobs = 1 + (width * height) / 400;
    for (int i = 0; i < blobs; ++i) {
        const int bw = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, width / 3)));
        const int bh = 1 + static_cast<int>(rng() % static_cast<unsigned>(std::max(1, height / 3)));
        const int bx = static_cast<int>(rng() % static_cast<unsigned>(width));
        const int by = static_cast<int>(rng() % static_cast<unsigned>(height));
        for (int y = by; y < std::min(height, by + bh); ++y)
            for (int x = bx; x < std::min(width, bx + bw); ++x) image.SetObject(x, y, true);
    }
    return image;
}

// One of four kinds of image, picked by the generator: noise of any density
// with 0 to 2 bytes of padding, thick shapes on sparse noise, the caller's
// strokes, or thick shapes on dense noise.
using ImageMaker = reference::BitImage (*)(std::mt19937& rng, int width, int height);
inline reference::BitImage AnyImage(std::mt19937& rng, int width, int height, ImageMaker strokes) {
    switch (rng() % 4) {
        case 0: {
            std::uniform_real_distribution<double> density(0.05, 0.95);
            return RandomImage(rng, width, height, static_cast<int>(rng() % 3), density(rng));
        }
        case 1:
            return RandomBlobs(rng, width, height, 1, 0.05);
        case 2:
            return strokes(rng, width, height);
        default:
            return RandomBlobs(rng, width, height, 0, 0.3);
    }
}

}  // namespace thinning_test
