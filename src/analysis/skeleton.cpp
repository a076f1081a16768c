/*
 * Stores a binary image in 64-bit words and converts it to and from byte-per-pixel and packed
 * one-bit forms. The constructor fixes the padded layout that everything else indexes into: image
 * pixel (x, y) sits in row y + 1, column x + 1. FromBytes and the exports go pixel by pixel
 * through Set and Get, while FromPackedBits, Dilated and CountPixels work on whole words. The
 * word-wise code relies on border and padding bits staying clear.
 */
#include "analysis/skeleton.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <string>

namespace FilterSpace::Analysis {
namespace {

// The plug-in's rows hold the leftmost pixel in a byte's high bit.
std::uint64_t ReverseBitsOfEachByte(std::uint64_t v) {
    // Swaps neighbouring bits, then pairs, then nibbles, so each byte is mirrored but keeps its
    // place: 0x01 becomes 0x02, 0x08, then 0x80.
    v = ((v >> 1) & 0x5555555555555555ull) | ((v & 0x5555555555555555ull) << 1);
    v = ((v >> 2) & 0x3333333333333333ull) | ((v & 0x3333333333333333ull) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Full) | ((v & 0x0F0F0F0F0F0F0F0Full) << 4);
}

}  // namespace

Skeleton::Skeleton(std::int32_t width, std::int32_t height) : width_(width), height_(height) {
    if (width < 0 || height < 0)
        throw std::invalid_argument("a skeleton image cannot be " + std::to_string(width) + " x " +
                                    std::to_string(height) + " pixels");
    // Two border columns are added before rounding up to whole words: width 62 fits in one word,
    // width 63 needs two.
    words_per_row_ = static_cast<std::int32_t>((static_cast<std::int64_t>(width) + 2 + 63) / 64);
    words_.assign(static_cast<std::size_t>(words_per_row_) * (static_cast<std::size_t>(height) + 2),
                  0);
}

Skeleton Skeleton::FromBytes(std::span<const std::uint8_t> pixels, std::int32_t width,
                             std::int32_t height) {
    // Constructed first so that a negative size throws before the casts below could turn it into a
    // huge unsigned number.
    Skeleton s(width, height);
    if (pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        throw std::invalid_argument("a " + std::to_string(width) + " x " + std::to_string(height) +
                                    " image needs " +
                                    std::to_string(static_cast<std::int64_t>(width) * height) +
                                    " bytes, got " + std::to_string(pixels.size()));
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x)
            if (pixels[static_cast<std::size_t>(y) * width + x] != 0) s.Set(x, y, true);
    return s;
}

Skeleton Skeleton::FromPackedBits(std::span<const std::uint8_t> bits, std::int32_t width,
                                  std::int32_t height, std::int32_t stride) {
    Skeleton s(width, height);
    // The last row needs only its used bytes, not a full stride: width 10, height 3, stride 4
    // takes 4 * 2 + 2 = 10 bytes.
    if (stride < (width + 7) / 8 ||
        (height > 0 &&
         bits.size() < static_cast<std::size_t>(stride) * (height - 1) + (width + 7) / 8))
        throw std::invalid_argument("the packed image is smaller than " + std::to_string(width) +
                                    " x " + std::to_string(height) + " pixels at a stride of " +
                                    std::to_string(stride) + " bytes");
    const std::int64_t row_bytes = (static_cast<std::int64_t>(width) + 7) / 8;
    for (std::int32_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * stride;
        std::uint64_t* out = s.words_.data() + (static_cast<std::size_t>(y) + 1) *
                                                   static_cast<std::size_t>(s.words_per_row_);
        // 64 pixels at a time: eight bytes, the first pixel in the low byte.
        for (std::int64_t x = 0; x < width; x += 64) {
            const std::int64_t bytes = std::min<std::int64_t>(8, row_bytes - x / 8);
            std::uint64_t packed = 0;
            // Eight bytes are copied at once only when the row has them; a shorter tail is put
            // together bytewise, so nothing past the row's used bytes is read.
            if (bytes == 8 && std::endian::native == std::endian::little)
                std::memcpy(&packed, row + x / 8, sizeof packed);
            else
                for (std::int64_t i = 0; i < bytes; ++i)
                    packed |= std::uint64_t{row[x / 8 + i]} << (8 * i);
            // Inverted because 0 means skeleton: a first byte of 0x7F becomes 0x80, then 0x01,
            // which is the leftmost pixel.
            std::uint64_t objects = ReverseBitsOfEachByte(~packed);
            // Inverting also sets the bits past the width, so they are cleared here. The test
            // avoids a shift by 64, which is undefined.
            if (width - x < 64) objects &= (std::uint64_t{1} << (width - x)) - 1;
            // Column x + 1 of the store: one bit on, into the next word.
            out[x / 64] |= objects << 1;
            // When the row has no further word, this lands on the next row's first word, but the
            // mask has then left at most 62 bits, so it ORs in zero. The bottom border row keeps
            // it in bounds.
            out[x / 64 + 1] |= objects >> 63;
        }
    }
    return s;
}

std::vector<std::uint8_t> Skeleton::ToBytes() const {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_, 0);
    for (std::int32_t y = 0; y < height_; ++y)
        for (std::int32_t x = 0; x < width_; ++x)
            pixels[static_cast<std::size_t>(y) * width_ + x] = Get(x, y) ? 1 : 0;
    return pixels;
}

void Skeleton::ToPackedBits(std::span<std::uint8_t> bits, std::int32_t stride) const {
    if (stride < (width_ + 7) / 8 ||
        (height_ > 0 &&
         bits.size() < static_cast<std::size_t>(stride) * (height_ - 1) + (width_ + 7) / 8))
        throw std::invalid_argument("the packed image is smaller than " + std::to_string(width_) +
                                    " x " + std::to_string(height_) + " pixels at a stride of " +
                                    std::to_string(stride) + " bytes");
    for (std::int32_t y = 0; y < height_; ++y) {
        std::uint8_t* row = bits.data() + static_cast<std::size_t>(y) * stride;
        for (std::int32_t x = 0; x < width_; ++x) {
            // Pixel x = 10 is bit 0x20 of byte 1.
            const auto mask = static_cast<std::uint8_t>(0x80u >> (x % 8));
            if (Get(x, y))
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] & ~mask);
            else
                row[x / 8] = static_cast<std::uint8_t>(row[x / 8] | mask);
        }
    }
}

Skeleton Skeleton::Dilated() const {
    Skeleton out(width_, height_);
    const auto per_row = static_cast<std::size_t>(words_per_row_);
    // Only the image's columns: the border column on either side stays clear.
    std::vector<std::uint64_t> inside(per_row, 0);
    for (std::int64_t c = 1; c <= width_; ++c)
        inside[static_cast<std::size_t>(c) / 64] |= std::uint64_t{1} << (c % 64);
    // Each row spread one column either way; each output row ORs the spread
    // rows above, at and below it as they come by.
    auto spread = [&](std::size_t r, std::size_t w) {
        // A neighbouring word supplies the bit that crosses the word boundary; at the row's ends
        // zero is used, as the adjacent word belongs to another row.
        const std::size_t i = r * per_row + w;
        const std::uint64_t here = words_[i];
        const std::uint64_t before = w == 0 ? 0 : words_[i - 1];
        const std::uint64_t after = w + 1 == per_row ? 0 : words_[i + 1];
        return here | (here << 1) | (before >> 63) | (here >> 1) | (after << 63);
    };
    // The border rows let r - 1 and r + 1 be read for the first and last image rows.
    for (std::size_t r = 1; r <= static_cast<std::size_t>(height_); ++r) {
        std::uint64_t* row_out = out.words_.data() + r * per_row;
        for (std::size_t w = 0; w < per_row; ++w)
            row_out[w] = (spread(r - 1, w) | spread(r, w) | spread(r + 1, w)) & inside[w];
    }
    return out;
}

std::int64_t Skeleton::CountPixels() const {
    std::int64_t n = 0;
    // Counts whole words, border included, so a stray bit outside the image would be counted as a
    // pixel.
    for (const std::uint64_t w : words_) n += std::popcount(w);
    return n;
}

}  // namespace FilterSpace::Analysis
