#pragma once
// What the writers of every format share, and each format's writer of the
// one-bit result as WriteBitImage calls it (image_write.cpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "bit_image.h"
#include "output_file.h"

namespace thin {

// A row of the image with the bits flipped or not, pad bits set to 0.
void PrepareRow(const BitImage& image, std::int32_t y, bool flip, std::vector<std::uint8_t>& row);

using Encoder = std::function<void(OutputFile&)>;

// Encodes through `write` into the output's staging file, then delivers it.
void WriteAtomically(const std::filesystem::path& path, const Encoder& write);

// 1-bit grey, object pixels black unless `object_is_white` (png.cpp).
void WritePngImage(const std::filesystem::path& path, const BitImage& image, bool object_is_white);
// One CCITT Group 4 page; `flip` makes the object pixels black (tiff_write.cpp).
void WriteTiffFile(const OutputFile& output, const BitImage& image, bool flip);
// Raw P4; `flip` makes the object pixels black (netpbm.cpp).
void WritePbmFile(const OutputFile& output, const BitImage& image, bool flip);

}  // namespace thin
