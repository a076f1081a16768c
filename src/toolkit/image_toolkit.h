#pragma once
// The image toolkit: the operations that filters built on this base use on
// their images beside the pins. Pixel access at 1, 4, 8 and 24 bits, plane
// conversion and clipping. FilterSpace::ImageFilterBase
// (plugin/image_filter.h) inherits the static operations, so a filter's code
// calls them as its own. Hosts never call them: the plug-in exports only its
// C entry points. This filter runs on the pin operations alone
// (image/pins.h); the linker takes only the object files a library calls
// into, so the shipped plug-in carries none of the pixel access, conversion
// or clipping, which stay here, tested, for the filters of the same base.

#include <cstdint>

#include "image/pins.h"
#include "settings/filtersettings.h"
#include "settings/xml_node.h"

namespace FilterSpace {

// The pin operations come with ImagePins.
struct ImageToolkit : ImagePins {
    // --- pixel access -------------------------------------------------------
    static std::int32_t GetPixelValue(const std::uint8_t* img, std::int32_t s, std::int32_t x,
                                      std::int32_t y, std::int32_t bits);
    static void SetPixelValue(std::uint8_t* img, std::int32_t s, std::int32_t x, std::int32_t y,
                              std::int32_t bits_src, std::int32_t bits_dst, std::int32_t v);

    // --- clipping -----------------------------------------------------------
    // Copy the rectangle (sx, sy, sw, sh) of the input image to row 0, byte 0
    // of the output. The start is clamped into the bounds; a zero size runs to
    // the edge. The copy stays inside both images: negative sizes, empty
    // images, null addresses and strides too short for a whole row copy
    // nothing, and the rectangle is also cut to the input image's size.
    static void ClipImage(const filtersettings* f, std::int32_t sx, std::int32_t sy,
                          std::int32_t sw, std::int32_t sh);
    static void ClipImage(const xml_node* fs, std::int32_t sx, std::int32_t sy, std::int32_t sw,
                          std::int32_t sh);
};

// Plane converters. Each returns a new buffer (new std::uint8_t[]) of
// height x strideout bytes that the caller owns, zero-filled where no pixel
// is written (row padding). A result row never receives more pixels than
// strideout bytes hold. rgbplane to bitplane: a first byte of 128 or more
// gives a white (1) bit.
std::uint8_t* convert_bitplane_to_byteplane(const std::uint8_t* bitplane, std::int32_t width,
                                            std::int32_t height, std::int32_t stridein,
                                            std::int32_t strideout);
std::uint8_t* convert_byteplane_to_rgbplane(const std::uint8_t* byteplane, std::int32_t width,
                                            std::int32_t height, std::int32_t stridein,
                                            std::int32_t strideout);
std::uint8_t* convert_bitplane_to_rgbplane(const std::uint8_t* bitplane, std::int32_t width,
                                           std::int32_t height, std::int32_t stridein,
                                           std::int32_t strideout);
std::uint8_t* convert_rgbplane_to_bitplane(const std::uint8_t* rgbplane, std::int32_t width,
                                           std::int32_t height, std::int32_t stridein,
                                           std::int32_t strideout);

// Orders 32-bit integers for std::qsort: -1, 0 or 1, never by subtraction.
int compare(const void* arg1, const void* arg2);

}  // namespace FilterSpace
