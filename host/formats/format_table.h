#pragma once
// The image formats thin reads, one row each: the name messages give it,
// how its first bytes are told, and how an input of it is opened. A format's
// reader lives in a file of its own in this folder; ImageSource::Open and
// FromMemory know formats only through this table.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "image_io.h"

namespace thin {

struct FoundInput;  // read_support.h

struct InputFormat {
    // As messages name the format: "not a PNG, TIFF, ... image".
    std::string_view name;
    // True when an input beginning with `head` (at most kSniffBytes, at least
    // one) is of this format.
    bool (*sniff)(std::span<const std::uint8_t> head);
    // The input as a source of pages; the format's own errors are InputError.
    std::unique_ptr<ImageSource> (*open)(FoundInput input, const ReadLimits& limits);
};

// The most first bytes any format's sniff looks at.
inline constexpr std::size_t kSniffBytes = 8;

// Every row, in the order they are tried.
std::span<const InputFormat> InputFormats();

// The format the first bytes of an input tell. Throws InputError for an
// empty input and for one no format recognises (UnknownFormatText()).
const InputFormat& FormatOf(std::span<const std::uint8_t> head);

// "not a PNG, TIFF, ... or ... image", naming every row.
std::string UnknownFormatText();

}  // namespace thin
