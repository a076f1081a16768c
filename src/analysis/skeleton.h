#pragma once
// A binary image of skeleton pixels, as the analysis reads it: one bit per
// pixel with a one-pixel background border around the image, so that every
// pixel's eight neighbours can be read without bounds checks.

#include <cstdint>
#include <span>
#include <vector>

namespace FilterSpace::Analysis {

class Skeleton {
  public:
    Skeleton() = default;
    // An image of background pixels. Throws std::invalid_argument for a
    // negative size.
    Skeleton(std::int32_t width, std::int32_t height);

    // One byte per pixel, rows top to bottom, `width` bytes each; nonzero
    // bytes are skeleton pixels.
    static Skeleton FromBytes(std::span<const std::uint8_t> pixels, std::int32_t width,
                              std::int32_t height);
    // The plug-in's one-bit image: rows `stride` bytes apart, the leftmost
    // pixel in the most significant bit, 0 bits are skeleton pixels. Throws
    // std::invalid_argument when `bits` is too small for the size.
    static Skeleton FromPackedBits(std::span<const std::uint8_t> bits, std::int32_t width,
                                   std::int32_t height, std::int32_t stride);

    std::vector<std::uint8_t> ToBytes() const;  // 1 for skeleton pixels
    // Writes the pixels in the plug-in's convention; bits beyond the width
    // in a row's last byte are left as they are. Throws std::invalid_argument
    // when `bits` is too small.
    void ToPackedBits(std::span<std::uint8_t> bits, std::int32_t stride) const;

    std::int32_t Width() const { return width_; }
    std::int32_t Height() const { return height_; }

    // x from -1 to Width(), y from -1 to Height(): the border reads as background.
    bool Get(std::int32_t x, std::int32_t y) const {
        const auto bit = Bit(x, y);
        return ((words_[bit.word] >> bit.shift) & 1u) != 0;
    }
    // Inside the image only.
    void Set(std::int32_t x, std::int32_t y, bool on) {
        const auto bit = Bit(x, y);
        if (on)
            words_[bit.word] |= std::uint64_t{1} << bit.shift;
        else
            words_[bit.word] &= ~(std::uint64_t{1} << bit.shift);
    }

    std::int64_t CountPixels() const;
    // The set pixels and their eight neighbours, within the image.
    Skeleton Dilated() const;
    bool operator==(const Skeleton& other) const = default;

    // The padded rows as words, for scans that skip empty words: row r of
    // the store holds image row r - 1, bit c of the row holds column c - 1.
    std::int32_t WordsPerRow() const { return words_per_row_; }
    std::span<const std::uint64_t> Words() const { return words_; }

  private:
    struct BitPlace {
        std::size_t word;
        unsigned shift;
    };
    BitPlace Bit(std::int32_t x, std::int32_t y) const {
        const auto column = static_cast<std::size_t>(x + 1);
        return {static_cast<std::size_t>(y + 1) * static_cast<std::size_t>(words_per_row_) +
                    column / 64,
                static_cast<unsigned>(column % 64)};
    }

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::int32_t words_per_row_ = 0;
    std::vector<std::uint64_t> words_;
};

}  // namespace FilterSpace::Analysis
