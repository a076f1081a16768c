// PNG (libpng): the reader of every colour type and depth, interlaced too,
// and the writers of the one-bit result (1-bit grey) and of the overlay
// (a palette image).

#include <png.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "image_io.h"
#include "read_support.h"
#include "write_support.h"

namespace thin {
namespace {

// libpng reports errors by longjmp. Every function that calls into libpng
// after a setjmp keeps only trivially destructible locals, and the error
// text lands in this plain structure.
struct PngErrorText {
    char text[256] = "";
    char warning[256] = "";  // the first warning, which often says why an error followed
};

[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    if (error->warning[0] == '\0')
        std::snprintf(error->warning, sizeof error->warning, "%s", message);
}

// ---------------------------------------------------------------- reader ---

// The most bytes one ancillary chunk that is read may take (a palette is 768,
// transparency 256), and the most such chunks kept.
constexpr png_alloc_size_t kMaxPngChunkBytes = png_alloc_size_t{1} << 20;
constexpr png_uint_32 kMaxPngChunks = 64;

class PngReadHandle {
  public:
    PngReadHandle() {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error_, OnPngError, OnPngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
        if (png_ == nullptr || info_ == nullptr) throw std::bad_alloc();
    }
    ~PngReadHandle() { png_destroy_read_struct(&png_, &info_, nullptr); }
    PngReadHandle(const PngReadHandle&) = delete;
    PngReadHandle& operator=(const PngReadHandle&) = delete;

    png_structp png() const { return png_; }
    png_infop info() const { return info_; }
    std::string Error() const { return error_.text[0] ? error_.text : "damaged PNG data"; }
    std::string Warning() const { return error_.warning; }

  private:
    PngErrorText error_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// libpng pulls its bytes through here; a short read is an error, which
// libpng turns into a longjmp out of its own call.
void PngPull(png_structp png, png_bytep out, png_size_t n) {
    auto* in = static_cast<ByteStream*>(png_get_io_ptr(png));
    if (in->Read(out, n) != n) png_error(png, in->ReadFailed() ? "read error" : "file ends early");
}

struct PngLayout {
    png_uint_32 width = 0;
    png_uint_32 height = 0;
    bool interlaced = false;
    int palette_size = 0;  // entries, for a palette image; 0 for any other
};

// Ancillary chunks cost memory (and, compressed, time) out of all
// proportion to their bytes, and the pixels need none of those skipped here:
// text, suggested palettes, colour profiles, Exif and chunks libpng does not
// know are passed over unread (their CRCs still checked), and what is read
// (the palette, transparency, gamma and the like) is kept small.
void LimitPngChunks(png_structp png) {
    static constexpr png_byte kSkipped[] = {
        'i', 'C', 'C', 'P', '\0', 'e', 'X', 'I', 'f', '\0', 'i', 'T', 'X', 't', '\0',
        's', 'P', 'L', 'T', '\0', 't', 'E', 'X', 't', '\0', 'z', 'T', 'X', 't', '\0',
    };
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped,
                                static_cast<int>(sizeof kSkipped / 5));
    png_set_chunk_malloc_max(png, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png, kMaxPngChunks);
}

// Reads the header only: nothing that grows with the image is allocated yet.
bool PngReadHeader(png_structp png, png_infop info, ByteStream* in, png_uint_32 max_height,
                   PngLayout* layout) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, in, PngPull);
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageWidth), max_height);
    LimitPngChunks(png);
    png_read_info(png, info);
    layout->width = png_get_image_width(png, info);
    layout->height = png_get_image_height(png, info);
    layout->interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    png_colorp palette = nullptr;
    if (png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE)
        png_get_PLTE(png, info, &palette, &layout->palette_size);
    return true;
}

// A palette with its transparency, as RGBA entries.
struct PngPalette {
    std::vector<std::array<std::uint8_t, 4>> entries;

    // Throws InputError for an index past the palette.
    void LookUp(std::span<const std::uint8_t> indices, std::span<std::uint8_t> rgba) const {
        for (std::size_t i = 0; i < indices.size(); ++i) {
            if (indices[i] >= entries.size())
                throw InputError("damaged PNG (palette index " + std::to_string(indices[i]) +
                                 " past the palette's " + std::to_string(entries.size()) +
                                 " entries)");
            std::memcpy(&rgba[i * 4], entries[indices[i]].data(), 4);
        }
    }
};

PngPalette PaletteOf(png_structp png, png_infop info) {
    PngPalette palette;
    png_colorp colours = nullptr;
    int count = 0;
    png_get_PLTE(png, info, &colours, &count);
    png_bytep alpha = nullptr;
    int alphas = 0;
    if (png_get_valid(png, info, PNG_INFO_tRNS) != 0)
        png_get_tRNS(png, info, &alpha, &alphas, nullptr);
    for (int i = 0; i < count; ++i)
        palette.entries.push_back({colours[i].red, colours[i].green, colours[i].blue,
                                   i < alphas && alpha != nullptr ? alpha[i] : png_byte{255}});
    return palette;
}

// Asks libpng for 8-bit RGBA rows, whatever the file holds. Interlaced
// files are read pass by pass (no interlace handling), each pass's reduced
// rows placed straight into the one-bit image.
bool PngStartRows(png_structp png, png_infop info, bool indices, std::size_t* row_bytes) {
    if (setjmp(png_jmpbuf(png))) return false;
    if (indices) {
        png_set_packing(png);
        png_read_update_info(png, info);
        *row_bytes = png_get_rowbytes(png, info);
        return true;
    }
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    *row_bytes = png_get_rowbytes(png, info);
    return true;
}

bool PngReadRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

BitImage ReadPng(ByteStream& in, const Binarization& how, const ReadLimits& limits) {
    PngReadHandle handle;
    PngLayout layout;
    const auto max_height =
        static_cast<png_uint_32>(std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels));
    if (!PngReadHeader(handle.png(), handle.info(), &in, max_height, &layout)) {
        // libpng warns about the size limits just before it refuses the header.
        if (handle.Warning().find("exceeds user limit") != std::string::npos)
            throw InputError("image too large (" + handle.Warning() + "; see --max-pixels)");
        throw InputError("damaged PNG (" + handle.Error() + ")");
    }
    CheckSize(layout.width, layout.height, limits);
    std::size_t row_bytes = 0;
    // A palette image is read as indices (a byte each) and looked up here,
    // so an index past the palette is seen instead of shown as black.
    const bool indices = layout.palette_size > 0;
    if (!PngStartRows(handle.png(), handle.info(), indices, &row_bytes))
        throw InputError("damaged PNG (" + handle.Error() + ")");
    if (row_bytes != static_cast<std::size_t>(layout.width) * (indices ? 1 : 4))
        throw InputError("unsupported PNG pixel layout");
    const PngPalette palette = indices ? PaletteOf(handle.png(), handle.info()) : PngPalette{};
    const auto width = static_cast<std::int32_t>(layout.width);
    const auto height = static_cast<std::int32_t>(layout.height);
    RowBinarizer out(width, height, how);
    std::vector<std::uint8_t> read(row_bytes);
    std::vector<std::uint8_t> looked_up(indices ? row_bytes * 4 : 0);
    std::vector<std::uint8_t>& row = indices ? looked_up : read;
    auto read_row = [&] {
        if (!PngReadRow(handle.png(), read.data()))
            throw InputError("truncated or damaged PNG (" + handle.Error() + ")");
        if (indices) palette.LookUp(read, looked_up);
    };
    if (!layout.interlaced) {
        for (std::int32_t y = 0; y < height; ++y) {
            read_row();
            out.Rgba(y, row, false);
        }
        return out.Take();
    }
    for (int pass = 0; pass < 7; ++pass) {
        const png_uint_32 cols = PNG_PASS_COLS(layout.width, pass);
        const png_uint_32 rows = PNG_PASS_ROWS(layout.height, pass);
        if (cols == 0 || rows == 0) continue;  // libpng skips empty passes too
        for (png_uint_32 r = 0; r < rows; ++r) {
            read_row();
            const auto y = static_cast<std::int32_t>(PNG_ROW_FROM_PASS_ROW(r, pass));
            for (png_uint_32 c = 0; c < cols; ++c)
                out.RgbaAt(static_cast<std::int32_t>(PNG_COL_FROM_PASS_COL(c, pass)), y,
                           &row[std::size_t{c} * 4], false);
        }
    }
    return out.Take();
}

// ---------------------------------------------------------------- writer ---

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
    std::string Error() const { return error_.text[0] ? error_.text : "PNG encoder failed"; }

  private:
    PngErrorText error_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The row source fills the caller's buffer; it runs between libpng calls,
// never inside one, so a longjmp only ever crosses this function's frame.
using RowSource = void (*)(const void* context, std::int32_t y, std::vector<std::uint8_t>& row);

struct PngPlan {
    std::int32_t width = 0;
    std::int32_t height = 0;
    int bit_depth = 1;
    int color_type = PNG_COLOR_TYPE_GRAY;
    const png_color* palette = nullptr;
    int palette_size = 0;
    bool packing = false;  // rows hold one byte per pixel, libpng packs them
};

bool PngEncode(png_structp png, png_infop info, std::FILE* file, const PngPlan* plan,
               RowSource source, const void* context, std::vector<std::uint8_t>* row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    // libpng's own default refuses rows wider than a million pixels; thin
    // writes every image its readers accept.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageWidth),
                        static_cast<png_uint_32>(kMaxPixels));
    png_set_IHDR(png, info, static_cast<png_uint_32>(plan->width),
                 static_cast<png_uint_32>(plan->height), plan->bit_depth, plan->color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (plan->palette != nullptr) png_set_PLTE(png, info, plan->palette, plan->palette_size);
    png_write_info(png, info);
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
        PngWriteHandle handle;
        std::vector<std::uint8_t> row;
        if (!PngEncode(handle.png(), handle.info(), file.get(), &plan, source, context, &row))
            throw OutputError(handle.Error());
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
            throw OutputError(std::strerror(errno));
    });
}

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

void OverlayRowSource(const void* context, std::int32_t y, std::vector<std::uint8_t>& row) {
    const auto* rows = static_cast<const OverlayRows*>(context);
    row.resize(static_cast<std::size_t>(rows->input->width));
    for (std::int32_t x = 0; x < rows->input->width; ++x)
        row[x] = rows->skeleton->IsObject(x, y) ? 2 : rows->input->IsObject(x, y) ? 1 : 0;
}

}  // namespace

bool LooksLikePng(std::span<const std::uint8_t> head) {
    static constexpr unsigned char kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    return head.size() >= 8 && std::memcmp(head.data(), kPng, 8) == 0;
}

std::unique_ptr<ImageSource> OpenPng(FoundInput input, const ReadLimits&) {
    return OnePageSource(std::move(input), ReadPng);
}

void WritePngImage(const std::filesystem::path& path, const BitImage& image, bool object_is_white) {
    const BitRows rows{&image, object_is_white};
    PngPlan plan;
    plan.width = image.width;
    plan.height = image.height;
    WritePngFile(path, plan, BitRowSource, &rows);
}

void WriteOverlay(const std::filesystem::path& path, const BitImage& input,
                  const BitImage& skeleton) {
    static const png_color palette[3] = {
        {kOverlayBackground[0], kOverlayBackground[1], kOverlayBackground[2]},
        {kOverlayInput[0], kOverlayInput[1], kOverlayInput[2]},
        {kOverlaySkeleton[0], kOverlaySkeleton[1], kOverlaySkeleton[2]},
    };
    const OverlayRows rows{&input, &skeleton};
    PngPlan plan;
    plan.width = input.width;
    plan.height = input.height;
    plan.bit_depth = 2;
    plan.color_type = PNG_COLOR_TYPE_PALETTE;
    plan.palette = palette;
    plan.palette_size = 3;
    plan.packing = true;
    WritePngFile(path, plan, OverlayRowSource, &rows);
}

}  // namespace thin
