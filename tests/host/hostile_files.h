#pragma once
// Hand-made damaged and hostile image files: headers that promise far more
// than the file holds, sizes at the edge of 32-bit arithmetic, strips cut
// short. Built here byte by byte (with libtiff and zlib for real compressed
// data), never downloaded.

#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host_support.h"

namespace host_test {

// ------------------------------------------------------------------- PNG ---

inline void PutBig32(std::string& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

inline std::string PngChunk(const char* type, const std::string& data) {
    std::string chunk;
    PutBig32(chunk, static_cast<std::uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    chunk += body;
    PutBig32(chunk,
             static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                                static_cast<uInt>(body.size()))));
    return chunk;
}

// A PNG whose header says width x height (8-bit grey) while its image data
// is `rows` zlib-compressed bytes of `filtered_rows` (filter byte + pixels).
inline std::string PngClaiming(std::uint32_t width, std::uint32_t height,
                               const std::string& filtered_rows, bool interlaced = false) {
    std::string ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr += std::string{8, 0, 0, 0, static_cast<char>(interlaced ? 1 : 0)};
    uLongf size = ::compressBound(static_cast<uLong>(filtered_rows.size()));
    std::string idat(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(idat.data()), &size,
               reinterpret_cast<const Bytef*>(filtered_rows.data()),
               static_cast<uLong>(filtered_rows.size()));
    idat.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + PngChunk("IDAT", idat) +
           PngChunk("IEND", "");
}

// A PNG of the given colour type and depth (no interlace) with `extra`
// chunks (whole, from PngChunk, or a bare header that lies about its length)
// between the header and the image data, which is `filtered_rows` compressed.
inline std::string PngWith(std::uint32_t width, std::uint32_t height, char bit_depth,
                           char colour_type, const std::string& extra,
                           const std::string& filtered_rows) {
    std::string ihdr;
    PutBig32(ihdr, width);
    PutBig32(ihdr, height);
    ihdr += std::string{bit_depth, colour_type, 0, 0, 0};
    uLongf size = ::compressBound(static_cast<uLong>(filtered_rows.size()));
    std::string idat(size, '\0');
    ::compress(reinterpret_cast<Bytef*>(idat.data()), &size,
               reinterpret_cast<const Bytef*>(filtered_rows.data()),
               static_cast<uLong>(filtered_rows.size()));
    idat.resize(size);
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + extra +
           PngChunk("IDAT", idat) + PngChunk("IEND", "");
}

// The first eight bytes of a chunk that claims `length` bytes.
inline std::string PngChunkHeader(const char* type, std::uint32_t length) {
    std::string header;
    PutBig32(header, length);
    return header + std::string(type, 4);
}

// ------------------------------------------------------------------ TIFF ---

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;  // 3 SHORT, 4 LONG
    std::vector<std::uint32_t> values;
};

inline void PutLittle(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A little-endian one-strip TIFF: header, the directory, values that do not
// fit in an entry, then the strip bytes (or, `strip_first`, the strip right
// after the header, so that cutting the file's end cuts the values).
// StripOffsets is filled in here; StripByteCounts is whatever the caller
// says (it may lie).
inline std::string TiffFile(std::vector<TiffEntry> entries, const std::string& strip,
                            bool strip_first = false) {
    entries.push_back({273, 4, {0}});
    std::sort(entries.begin(), entries.end(),
              [](const TiffEntry& a, const TiffEntry& b) { return a.tag < b.tag; });
    const auto bytes_of = [](const TiffEntry& e) {
        return (e.type == 3 ? 2u : 4u) * e.values.size();
    };
    const std::size_t ifd_size = 2 + 12 * entries.size() + 4;
    std::size_t extra_size = 0;
    for (const auto& e : entries)
        if (bytes_of(e) > 4) extra_size += bytes_of(e);
    const auto ifd_at = static_cast<std::uint32_t>(strip_first ? 8 + strip.size() : 8);
    const auto strip_at = static_cast<std::uint32_t>(strip_first ? 8 : 8 + ifd_size + extra_size);
    std::string out = "II*";
    out += '\0';
    PutLittle(out, ifd_at, 4);
    if (strip_first) out += strip;
    PutLittle(out, static_cast<std::uint32_t>(entries.size()), 2);
    std::string extra;
    for (auto& e : entries) {
        if (e.tag == 273) e.values = {strip_at};
        PutLittle(out, e.tag, 2);
        PutLittle(out, e.type, 2);
        PutLittle(out, static_cast<std::uint32_t>(e.values.size()), 4);
        std::string values;
        for (const auto v : e.values) PutLittle(values, v, e.type == 3 ? 2 : 4);
        if (values.size() <= 4) {
            values.resize(4, '\0');
            out += values;
        } else {
            PutLittle(out, static_cast<std::uint32_t>(ifd_at + ifd_size + extra.size()), 4);
            extra += values;
        }
    }
    PutLittle(out, 0, 4);
    return out + extra + (strip_first ? std::string() : strip);
}

// The tags of an uncompressed or compressed one-strip image.
inline std::vector<TiffEntry> TiffTags(std::uint32_t width, std::uint32_t height,
                                       std::uint16_t bits, std::uint16_t samples,
                                       std::uint16_t compression, std::uint16_t photometric,
                                       std::uint32_t strip_bytes) {
    std::vector<TiffEntry> tags = {
        {256, 4, {width}},
        {257, 4, {height}},
        {258, 3, std::vector<std::uint32_t>(samples, bits)},
        {259, 3, {compression}},
        {262, 3, {photometric}},
        {277, 3, {samples}},
        {278, 4, {height}},
        {279, 4, {strip_bytes}},
    };
    return tags;
}

// A little-endian TIFF of `pages` pages of 8 x 1 bilevel pixels (white is
// zero), one directory after the other, every page white but the last,
// which is black. Made by hand: libtiff would take seconds for 100,000 pages.
inline std::string ManyPageTiff(std::uint32_t pages) {
    constexpr std::uint32_t kEntries = 9;
    constexpr std::uint32_t kIfdBytes = 2 + 12 * kEntries + 4;
    std::string out = "II*";
    out += '\0';
    PutLittle(out, 10, 4);  // the first directory, after the two strips
    out += '\0';            // the white strip at 8
    out += '\xff';          // the black strip at 9
    for (std::uint32_t page = 0; page < pages; ++page) {
        const auto at = static_cast<std::uint32_t>(out.size());
        const std::uint32_t strip = page + 1 == pages ? 9 : 8;
        const std::uint32_t entries[kEntries][3] = {
            {256, 3, 8},     {257, 3, 1}, {258, 3, 1}, {259, 3, 1}, {262, 3, 0},
            {273, 4, strip}, {277, 3, 1}, {278, 3, 1}, {279, 4, 1},
        };
        PutLittle(out, kEntries, 2);
        for (const auto& e : entries) {
            PutLittle(out, e[0], 2);
            PutLittle(out, e[1], 2);
            PutLittle(out, 1, 4);
            PutLittle(out, e[2], 4);
        }
        PutLittle(out, page + 1 == pages ? 0 : at + kIfdBytes, 4);
    }
    return out;
}

// The compressed bytes libtiff writes for one strip of `pixels` (rows of
// width x samples 8-bit samples, or packed bits when bits is 1).
inline std::string CompressedStrip(const fs::path& scratch, std::uint32_t width,
                                   std::uint32_t height, std::uint16_t bits, std::uint16_t samples,
                                   std::uint16_t compression, std::uint16_t photometric,
                                   const std::string& pixels) {
    TIFF* tif = TIFFOpen(scratch.c_str(), "w");
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
    TIFFWriteEncodedStrip(tif, 0, const_cast<char*>(pixels.data()),
                          static_cast<tmsize_t>(pixels.size()));
    TIFFClose(tif);
    tif = TIFFOpen(scratch.c_str(), "r");
    std::uint64_t* counts = nullptr;
    TIFFGetField(tif, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::string raw(static_cast<std::size_t>(counts[0]), '\0');
    TIFFReadRawStrip(tif, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
    TIFFClose(tif);
    fs::remove(scratch);
    return raw;
}

inline std::string Noise(std::size_t bytes, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string out(bytes, '\0');
    for (auto& c : out) c = static_cast<char>(random() & 0xFF);
    return out;
}

}  // namespace host_test
