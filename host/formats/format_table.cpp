// The table of the formats thin reads. Adding a format: a file of its own in
// this folder that defines its sniff and open functions, their declarations
// below, and its row in kInputFormats.

#include "format_table.h"

#include <array>

#include "read_support.h"

namespace thin {

// netpbm.cpp
bool LooksLikeNetpbm(std::span<const std::uint8_t> head);
std::unique_ptr<ImageSource> OpenNetpbm(FoundInput input, const ReadLimits& limits);
// png.cpp
bool LooksLikePng(std::span<const std::uint8_t> head);
std::unique_ptr<ImageSource> OpenPng(FoundInput input, const ReadLimits& limits);
// tiff_read.cpp
bool LooksLikeTiff(std::span<const std::uint8_t> head);
std::unique_ptr<ImageSource> OpenTiff(FoundInput input, const ReadLimits& limits);
// jpeg.cpp
bool LooksLikeJpeg(std::span<const std::uint8_t> head);
std::unique_ptr<ImageSource> OpenJpeg(FoundInput input, const ReadLimits& limits);

namespace {

constexpr std::array kInputFormats = {
    InputFormat{"PNG", LooksLikePng, OpenPng},
    InputFormat{"TIFF", LooksLikeTiff, OpenTiff},
    InputFormat{"JPEG", LooksLikeJpeg, OpenJpeg},
    InputFormat{"Netpbm (PBM, PGM, PPM)", LooksLikeNetpbm, OpenNetpbm},
};

}  // namespace

std::span<const InputFormat> InputFormats() {
    return kInputFormats;
}

const InputFormat& FormatOf(std::span<const std::uint8_t> head) {
    if (head.empty()) throw InputError("empty file");
    for (const InputFormat& format : kInputFormats)
        if (format.sniff(head)) return format;
    throw InputError(UnknownFormatText());
}

std::string UnknownFormatText() {
    std::string names;
    for (std::size_t i = 0; i < kInputFormats.size(); ++i) {
        if (i > 0) names += i + 1 == kInputFormats.size() ? " or " : ", ";
        names += kInputFormats[i].name;
    }
    return "not a " + names + " image";
}

}  // namespace thin
