#pragma once
// Image pins: the settings-tree nodes ("InputImage0", "OutputImage0") that
// describe an image to the filter, read and written by these static
// operations. FilterSpace::ImageFilterBase (plugin/image_filter.h) inherits
// them, through the toolkit's ImageToolkit, so a filter's code calls them as
// its own; the run reads its pins with GetOneImageSetting. Hosts never call
// them: the plug-in exports only its C entry points.

#include <cstdint>
#include <string>

#include "settings/xml_node.h"

namespace FilterSpace {

struct ImagePins {
    // Reads "Width", "Height", "Stride", "Packed", "Interleaved",
    // "ChannelCount", "PixelSize" and "Data" in that order, writing each
    // out-parameter as soon as its key is read. 0: all read; 1: fs null;
    // 10 to 17: the first missing key. Throws ParseError on invalid text.
    static std::int32_t GetOneImageSetting(const xml_node* fs, std::int32_t& Width,
                                           std::int32_t& Height, std::int32_t& Stride,
                                           std::int32_t& Packed, std::int32_t& Interleaved,
                                           std::int32_t& ChannelCount, std::int32_t& PixelSize,
                                           std::uint8_t*& Data);
    // Replaces fs's children by the ten pin children.
    static void CreateImageSetting(xml_node* fs, const std::u16string& pin_name, std::int32_t Width,
                                   std::int32_t Height, std::int32_t Stride, std::int32_t Packed,
                                   std::int32_t Interleaved, std::int32_t ChannelCount,
                                   std::int32_t PixelSize, const std::uint8_t* Data);
    static void SetChannelsBitAllocation(xml_node* fs, std::int32_t Channel,
                                         std::int32_t BitAllocation);
    static bool GetMaskPtr(const xml_node* fs, std::uint8_t*& mask);
    static void UpdateDestinationPointer(xml_node* filtersetting, std::int32_t stride,
                                         const std::uint8_t* data);
};

}  // namespace FilterSpace
