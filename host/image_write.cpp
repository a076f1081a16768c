// Writers for the one-bit result (PNG, TIFF Group 4, PBM) and the overlay.
// Every file is staged as output_file.h says: under a temporary name beside
// its destination and renamed into place once complete, so a failed or
// interrupted write never leaves a partial image under the real name.

#include <fcntl.h>
#include <png.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image_io.h"
#include "interrupt.h"
#include "output_file.h"
#include "png_support.h"
#include "tiff_errors.h"

namespace thin {
namespace {

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// can hold for non-ASCII bytes.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A row of the image with the bits flipped or not, pad bits set to 0.
void PrepareRow(const BitImage& image, std::int32_t y, bool flip, std::vector<std::uint8_t>& row) {
    // Only the first RowBytes(width) bytes are taken, so anything the source row holds beyond them
    // never reaches an encoder. The caller's vector is refilled on each call, which lets one
    // buffer serve a whole image.
    const auto src = image.Row(y);
    const auto bytes = static_cast<std::size_t>(RowBytes(image.width));
    row.assign(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(bytes));
    if (flip)
        for (auto& b : row) b = static_cast<std::uint8_t>(~b);
    // Masking has to come after the flip, which would turn zero pad bits into ones. The leftmost
    // pixel sits in the high bit, so for width 10 the shift is 8 - 2 = 6 and the last byte is
    // masked with 0xC0, keeping its top two bits.
    if (image.width % 8 != 0)
        row.back() &= static_cast<std::uint8_t>(0xFF << (8 - image.width % 8));
}

using Encoder = std::function<void(OutputFile&)>;

// Encodes through `write` into the output's staging file, then delivers it.
void WriteAtomically(const std::filesystem::path& path, const Encoder& write) {
    OutputFile output(path);
    write(output);
    output.Commit();
}

// ------------------------------------------------------------------- PNG ---

class PngWriteHandle {
  public:
    PngWriteHandle() {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) throw std::bad_alloc();
    }
    ~PngWriteHandle() { png_destroy_write_struct(&png_, &info_); }
    PngWriteHandle(const PngWriteHandle&) = delete;
    PngWriteHandle& operator=(const PngWriteHandle&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    // Falls back to a fixed text when the error buffer is empty, so the exception built from it
    // always says something.
    std::string Error() const { return error_.text[0] ? error_.text : "PNG encoder failed"; }

  private:
    PngErrorText error_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The row source fills the caller's buffer; it runs between libpng calls,
// never inside one, so a longjmp only ever crosses this function's frame.
using RowSource = void (*)(const void* context, std::int32_t y, std::vector<std::uint8_t>& row);

// The defaults describe a one-bit grey image, so such a caller sets only the size. A palette image
// must set the depth, colour type, palette pointer and size together; the palette is borrowed and
// must outlive the write.
struct PngPlan {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bit_depth = 1;
    int color_type = PNG_COLOR_TYPE_GRAY;
    const png_color* palette = nullptr;
    int palette_size = 0;
    bool packing = false;  // rows hold one byte per pixel, libpng packs them
};

// Takes raw pointers and creates no object with a destructor, because a libpng error jumps back to
// setjmp without unwinding. The row vector therefore belongs to the caller. Returns false after
// such an error, with the handle's Error() giving the text.
bool PngEncode(png_structp png, png_infop info, std::FILE* file, const PngPlan* plan,
               RowSource source, const void* context, std::vector<std::uint8_t>* row) {
    // Must precede the other libpng calls, since an error raised before the jump target is set
    // would have nowhere valid to return to.
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // libpng's own default refuses rows wider than a million pixels; thin
    // writes every image its readers accept.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageWidth),
                        static_cast<png_uint_32>(kMaxPixels));
    png_set_IHDR(png, info, static_cast<png_uint_32>(plan->width),
                 static_cast<png_uint_32>(plan->height), plan->bit_depth, plan->color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Has to follow png_set_IHDR, because libpng checks the palette size against the colour type
    // and bit depth stored there.
    if (plan->palette != nullptr) png_set_PLTE(png, info, plan->palette, plan->palette_size);
    png_write_info(png, info);
    // Has to follow png_write_info: writing the header resets the depth libpng expects of incoming
    // rows, which would undo the one-byte-per-pixel setting.
    if (plan->packing) png_set_packing(png);
    for (std::int32_t y = 0; y < plan->height; ++y) {
        source(context, y, *row);
        png_write_row(png, row->data());
    }
    png_write_end(png, nullptr);
    return true;
}

void WritePngFile(const std::filesystem::path& path, const PngPlan& plan, RowSource source,
                  const void* context) {
    WriteAtomically(path, [&](OutputFile& output) {
        const auto file = output.OpenStream();
        // Declared after the stream, so the libpng structs are destroyed before the file they
        // write to is closed.
        PngWriteHandle handle;
        std::vector<std::uint8_t> row;
        if (!PngEncode(handle.png(), handle.info(), file.get(), &plan, source, context, &row))
            throw OutputError(handle.Error());
        // stdio may hold back the last bytes until now, so a full disk can first show up here.
        // Throwing at this point keeps a truncated file from being committed.
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
            throw OutputError(std::strerror(errno));
    });
}

// Context for BitRowSource. It borrows the image, which works because WritePngFile finishes all
// rows before it returns.
struct BitRows {
    const BitImage* image;
    bool flip;
};

void BitRowSource(const void* context, std::int32_t y, std::vector<std::uint8_t>& row) {
    const auto* rows = static_cast<const BitRows*>(context);
    PrepareRow(*rows->image, y, rows->flip, row);
}

struct OverlayRows {
    const BitImage* input;
    const BitImage* skeleton;
};

// Writes one palette index per pixel: 2 for skeleton, 1 for input only, 0 for background. The
// skeleton is tested first, so it wins where both are set. It is read at the input's coordinates
// and must cover the same area. With packing at depth 2, indices 0 1 2 1 become the single byte
// 0x19.
void OverlayRowSource(const void* context, std::int32_t y, std::vector<std::uint8_t>& row) {
    const auto* rows = static_cast<const OverlayRows*>(context);
    row.resize(static_cast<std::size_t>(rows->input->width));
    for (std::int32_t x = 0; x < rows->input->width; ++x)
        row[x] = rows->skeleton->IsObject(x, y) ? 2 : rows->input->IsObject(x, y) ? 1 : 0;
}

// ------------------------------------------------------------------ TIFF ---

struct TiffCloser {
    void operator()(TIFF* t) const { TIFFClose(t); }
};

using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// libtiff writes through a duplicate of the staging file's descriptor,
// which TIFFClose closes.
TiffPtr CreateTiff(const OutputFile& output) {
    InstallTiffHandlers();
    // Drops any message left by an earlier libtiff call, so a failure below is not reported with
    // stale text.
    ClearTiffError();
    // A duplicate is needed because TIFFClose closes the descriptor it was given, while the output
    // keeps using its own. The close-on-exec flag is set in the same step, so child processes do
    // not inherit it.
    const int copy = ::fcntl(output.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw OutputError("cannot create TIFF: " + std::string(std::strerror(errno)));
    TiffPtr tif(TIFFFdOpen(copy, output.DisplayName().c_str(), "w"));
    // On failure libtiff has not taken over the duplicate, so it is closed here by hand.
    if (!tif) {
        ::close(copy);
        throw OutputError("cannot create TIFF: " + TiffError("TIFF encoder failed"));
    }
    return tif;
}

// One Group 4 page; `of_many` marks it as a page of a multi-page document.
void WriteTiffPage(TIFF* t, const BitImage& image, bool flip, bool of_many) {
    ClearTiffError();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    // Declares 0 as white and 1 as black; callers choose `flip` to match this.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page forms one strip. Group 4 codes each row against the one above and starts
    // afresh at every strip, so splitting the page would only cost compression.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
    if (of_many) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<std::uint8_t> row;
    for (std::int32_t y = 0; y < image.height; ++y) {
        PrepareRow(image, y, flip, row);
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw OutputError(TiffError("TIFF encoder failed"));
    }
    // Ends the page and leaves the handle with a fresh directory. That is why every tag is set
    // again on each call, and why pages of one document may differ in size.
    if (!TIFFWriteDirectory(t)) throw OutputError(TiffError("TIFF encoder failed"));
}

void WriteTiffFile(const OutputFile& output, const BitImage& image, bool flip) {
    TiffPtr tif = CreateTiff(output);
    WriteTiffPage(tif.get(), image, flip, false);
    // Closes libtiff's duplicate descriptor before the caller goes on to commit the output.
    tif.reset();
}

// ------------------------------------------------------------------- PBM ---

void WritePbmFile(const OutputFile& output, const BitImage& image, bool flip) {
    const auto file = output.OpenStream();
    std::fprintf(file.get(), "P4\n%d %d\n", image.width, image.height);
    std::vector<std::uint8_t> row;
    for (std::int32_t y = 0; y < image.height; ++y) {
        PrepareRow(image, y, flip, row);
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            throw OutputError(std::strerror(errno));
    }
    // The stream's error flag is sticky, so this also catches a failed header write, whose result
    // is not checked above.
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
        throw OutputError(std::strerror(errno));
}

}  // namespace

struct TiffPageWriter::State {
    State(const std::filesystem::path& path, bool object_is_white)
        : output(path), tif(CreateTiff(output)), flip(!object_is_white) {}

    // Member order matters: `tif` is built from `output`, so `output` must come first. Destruction
    // runs in reverse and closes the TIFF before the output goes away.
    OutputFile output;
    TiffPtr tif;
    bool flip;
};

TiffPageWriter::TiffPageWriter(const std::filesystem::path& path, bool object_is_white)
    : state_(std::make_unique<State>(path, object_is_white)) {}

// Defined here, where State is complete, as unique_ptr needs to delete it. Destroying the writer
// without Commit never calls the output's Commit.
TiffPageWriter::~TiffPageWriter() = default;

void TiffPageWriter::AddPage(const BitImage& image) {
    // A null handle marks a finished document; Commit resets it, and later calls to either method
    // throw.
    if (!state_->tif) throw OutputError("the TIFF is already complete");
    WriteTiffPage(state_->tif.get(), image, state_->flip, true);
}

void TiffPageWriter::Commit() {
    if (!state_->tif) throw OutputError("the TIFF is already complete");
    ClearTiffError();
    // TIFFClose returns no status, so pending data is flushed first, while a failure can still be
    // reported. The order is flush, close, then commit, so the file is delivered only once libtiff
    // is done with it.
    if (!TIFFFlush(state_->tif.get())) throw OutputError(TiffError("TIFF encoder failed"));
    state_->tif.reset();
    state_->output.Commit();
}

// Matches the whole name without regard to case and without a leading dot: "TIFF" is accepted,
// ".tiff" is not.
std::optional<ImageFormat> FormatFromName(const std::string& name) {
    const std::string lower = Lower(name);
    if (lower == "png") return ImageFormat::Png;
    if (lower == "tif" || lower == "tiff") return ImageFormat::Tiff;
    if (lower == "pbm") return ImageFormat::Pbm;
    return std::nullopt;
}

std::optional<ImageFormat> FormatFromExtension(const std::filesystem::path& path) {
    // Only the last extension counts, so "a.tif.png" is PNG. A path without one, or a file named
    // just ".png", has an empty extension and yields nullopt.
    const std::string ext = Lower(path.extension().string());
    if (ext == ".png") return ImageFormat::Png;
    if (ext == ".tif" || ext == ".tiff") return ImageFormat::Tiff;
    if (ext == ".pbm") return ImageFormat::Pbm;
    return std::nullopt;
}

void WriteBitImage(const std::filesystem::path& path, const BitImage& image, ImageFormat format,
                   bool object_is_white) {
    // Our bits say 0 = object. PNG grey says 0 = black; TIFF (white is zero)
    // and PBM say 1 = black.
    switch (format) {
        case ImageFormat::Png: {
            // PNG flips in the opposite case from the other two formats. With object_is_white set,
            // an object bit 0 becomes 1, which is white in PNG grey, while TIFF and PBM keep the 0
            // that already means white there.
            const BitRows rows{&image, object_is_white};
            PngPlan plan;
            plan.width = image.width;
            plan.height = image.height;
            WritePngFile(path, plan, BitRowSource, &rows);
            return;
        }
        case ImageFormat::Tiff:
            WriteAtomically(
                path, [&](OutputFile& output) { WriteTiffFile(output, image, !object_is_white); });
            return;
        case ImageFormat::Pbm:
            WriteAtomically(
                path, [&](OutputFile& output) { WritePbmFile(output, image, !object_is_white); });
            return;
    }
}

void WriteOverlay(const std::filesystem::path& path, const BitImage& input,
                  const BitImage& skeleton) {
    // The order must match the indices OverlayRowSource writes: background 0, input 1, skeleton 2.
    static const png_color palette[3] = {
        {kOverlayBackground[0], kOverlayBackground[1], kOverlayBackground[2]},
        {kOverlayInput[0], kOverlayInput[1], kOverlayInput[2]},
        {kOverlaySkeleton[0], kOverlaySkeleton[1], kOverlaySkeleton[2]},
    };
    const OverlayRows rows{&input, &skeleton};
    PngPlan plan;
    plan.width = input.width;
    plan.height = input.height;
    // Two bits hold the indices 0 to 3, enough for the three colours; one bit would not be.
    plan.bit_depth = 2;
    plan.color_type = PNG_COLOR_TYPE_PALETTE;
    plan.palette = palette;
    plan.palette_size = 3;
    plan.packing = true;
    WritePngFile(path, plan, OverlayRowSource, &rows);
}

}  // namespace thin
