#pragma once
// Reading images of any common kind into a one-bit image, and writing the
// one-bit result and its overlay picture. These functions are thin's own and
// are also meant for other hosts (they depend on nothing else of thin's).
//
// Readers: PNG (every colour type and depth, interlaced too), TIFF (bilevel,
// CCITT Group 4 included, grey, palette, RGB, with or without alpha, one or
// many pages), JPEG (grey and colour, baseline and progressive) and Netpbm
// P1 to P6. Colour becomes grey by its luminance,
// transparent pixels count as white, and a pixel is an object pixel when its
// grey is darker than the threshold (lighter than or equal to it with
// `invert`).
//
// Hostile files: every reader checks width x height against
// ReadLimits::max_pixels and the row width against kMaxImageWidth before it
// allocates anything for the pixels, then decodes row by row (or a small band
// of rows) straight into the one-bit image. The only memory that grows with
// the image is the one-bit result itself. Every decoder error, and every
// decoder warning that means missing or damaged pixel data, is a read
// failure: nothing is ever made up for bytes the file does not hold.
//
// The path "-" names standard input (readers) or standard output (writers).
// Standard input is read once, as a stream; its format is told from its
// first bytes.
//
// Each format is a file of its own in formats/; the input formats are the
// rows of the table in formats/format_table.cpp, which Open and FromMemory
// walk to tell an input's format and open it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "bit_image.h"

namespace thin {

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

// The default pixel limit: 2^30 pixels (32768 x 32768, or an A0 page scanned
// at 600 dpi nearly twice over) as one bit each is a 128 MiB image. Raise it
// with ReadLimits (thin --max-pixels) up to kMaxPixels, the plug-in's limit.
inline constexpr std::int64_t kDefaultMaxPixels = std::int64_t{1} << 30;
// Rows wider than this are refused whatever the pixel limit: decoders hold a
// few rows at up to 8 bytes a pixel, so a row's width is what bounds their
// memory beside the one-bit image.
inline constexpr std::int64_t kMaxImageWidth = std::int64_t{1} << 22;

struct ReadLimits {
    std::int64_t max_pixels = kDefaultMaxPixels;  // width x height, 1..kMaxPixels
};

// An input opened for reading: a file, standard input ("-") or bytes in
// memory. PNG, JPEG and Netpbm hold one page; a TIFF holds one or more.
// Pages are read one at a time, each at most once for a stream.
class ImageSource {
  public:
    // Opens the file and tells its format from its first bytes. A TIFF on a
    // stream is copied to a temporary file first, of at most the bytes an
    // uncompressed image of `limits.max_pixels` pixels takes (8 a pixel, and
    // 1 MiB). Throws InputError.
    static std::unique_ptr<ImageSource> Open(const std::filesystem::path& path,
                                             const ReadLimits& limits = {});
    // The bytes must outlive the source. Throws InputError.
    static std::unique_ptr<ImageSource> FromMemory(std::span<const std::uint8_t> bytes);

    virtual ~ImageSource() = default;
    virtual std::int32_t PageCount() = 0;
    // `page` counts from 0. Throws InputError.
    virtual BitImage ReadPage(std::int32_t page, const Binarization& how,
                              const ReadLimits& limits) = 0;
};

// The only page of an image. A TIFF of several pages is refused (read those
// through ImageSource). Throws InputError.
BitImage ReadImage(const std::filesystem::path& path, const Binarization& how,
                   const ReadLimits& limits = {});

enum class ImageFormat { Png, Tiff, Pbm };

// By the file's extension (.png, .tif/.tiff, .pbm; any letter case).
std::optional<ImageFormat> FormatFromExtension(const std::filesystem::path& path);
// By a format's name as the user types it: png, tif, tiff, pbm (any letter case).
std::optional<ImageFormat> FormatFromName(const std::string& name);

// Writes the image with object pixels black on white, or white on black when
// `object_is_white`. PNG: 1-bit grey; TIFF: CCITT Group 4; PBM: raw P4.
// The file appears complete or not at all ("-": standard output, written
// once the image is encoded in full). Throws OutputError.
void WriteBitImage(const std::filesystem::path& path, const BitImage& image, ImageFormat format,
                   bool object_is_white);

// A multi-page Group 4 TIFF, one page at a time; the file appears under its
// name on Commit() only, complete. Throws OutputError.
class TiffPageWriter {
  public:
    TiffPageWriter(const std::filesystem::path& path, bool object_is_white);
    ~TiffPageWriter();
    TiffPageWriter(const TiffPageWriter&) = delete;
    TiffPageWriter& operator=(const TiffPageWriter&) = delete;

    void AddPage(const BitImage& image);
    void Commit();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// A palette PNG: the input's object pixels light grey, the skeleton's in a
// strong red, everything else white. Both images have the same size.
void WriteOverlay(const std::filesystem::path& path, const BitImage& input,
                  const BitImage& skeleton);

// Overlay colours, as RGB; tests read them back.
inline constexpr unsigned char kOverlayBackground[3] = {255, 255, 255};
inline constexpr unsigned char kOverlayInput[3] = {200, 200, 200};
inline constexpr unsigned char kOverlaySkeleton[3] = {220, 20, 20};

}  // namespace thin
