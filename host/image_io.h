#pragma once
// Reading images of any common kind into a one-bit image, and writing the
// one-bit result and its overlay picture.
//
// Readers: PNG (every colour type and depth), TIFF (bilevel, CCITT Group 4
// included, grey, palette, RGB, with or without alpha) and Netpbm P1 to P6.
// Colour becomes grey by its luminance, transparent pixels count as white,
// and a pixel is an object pixel when its grey is darker than the threshold
// (lighter than or equal to it with `invert`).

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include "bit_image.h"

namespace FilterSpace::Host {

// An input that cannot be used: unreadable, truncated, damaged, of a kind
// thin does not read, or too large. The message gives the reason; callers
// add the file name.
class InputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output that could not be written.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Binarization {
    int threshold = 128;  // grey levels 0..255
    bool invert = false;  // light pixels are the object
};

// Throws InputError.
BitImage ReadImage(const std::filesystem::path& path, const Binarization& how);

enum class ImageFormat { Png, Tiff, Pbm };

// By the file's extension (.png, .tif/.tiff, .pbm; any letter case).
std::optional<ImageFormat> FormatFromExtension(const std::filesystem::path& path);

// Writes the image with object pixels black on white, or white on black when
// `object_is_white`. PNG: 1-bit grey; TIFF: CCITT Group 4; PBM: raw P4.
// The file appears complete or not at all. Throws OutputError.
void WriteBitImage(const std::filesystem::path& path, const BitImage& image, ImageFormat format,
                   bool object_is_white);

// A palette PNG: the input's object pixels light grey, the skeleton's in a
// strong red, everything else white. Both images have the same size.
void WriteOverlay(const std::filesystem::path& path, const BitImage& input, const BitImage& skeleton);

// Overlay colours, as RGB; tests read them back.
inline constexpr unsigned char kOverlayBackground[3] = {255, 255, 255};
inline constexpr unsigned char kOverlayInput[3] = {200, 200, 200};
inline constexpr unsigned char kOverlaySkeleton[3] = {220, 20, 20};

}  // namespace FilterSpace::Host
