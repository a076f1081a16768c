// TIFF (libtiff): the reader of bilevel pages (CCITT Group 4 included),
// grey, palette and RGB, with or without alpha, one page or many, every page
// turned by its Orientation. libtiff needs random access: a regular file is
// read through its descriptor, bytes in memory in place, and a stream is
// copied to a temporary file as far as libtiff reads it.

#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "read_support.h"
#include "tiff_errors.h"

namespace thin {
namespace {

// The bytes of a TIFF in memory, for TIFFClientOpen.
struct MemoryFile {
    std::span<const std::uint8_t> bytes;
    std::uint64_t at = 0;

    static tmsize_t Read(thandle_t h, void* out, tmsize_t n) {
        auto* f = static_cast<MemoryFile*>(h);
        if (n <= 0 || f->at >= f->bytes.size()) return 0;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(n), f->bytes.size() - f->at));
        std::memcpy(out, f->bytes.data() + f->at, take);
        f->at += take;
        return static_cast<tmsize_t>(take);
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* f = static_cast<MemoryFile*>(h);
        std::uint64_t base = whence == SEEK_CUR ? f->at : whence == SEEK_END ? f->bytes.size() : 0;
        f->at = base + offset;  // may lie past the end: reads there give 0 bytes
        return f->at;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
    static int Map(thandle_t h, void** base, toff_t* size) {
        auto* f = static_cast<MemoryFile*>(h);
        *base =
            const_cast<std::uint8_t*>(f->bytes.data());  // read-only mode never writes through it
        *size = f->bytes.size();
        return 1;
    }
    static void Unmap(thandle_t, void*, toff_t) {}
};

// A decoder warning that still means the pixels are all there.
bool HarmlessDecodeWarning(const std::string& text) {
    return text.find("not terminated with EOI") != std::string::npos;
}

// Throws when libtiff reported an error, or a warning about damaged data,
// since the last ClearTiffError().
void CheckTiffDecode(const char* what) {
    if (TiffFailed()) throw InputError(std::string(what) + " (" + TiffError("") + ")");
    const std::string warning = TiffWarning();
    if (!warning.empty() && !HarmlessDecodeWarning(warning))
        throw InputError(std::string(what) + " (" + warning + ")");
}

constexpr const char* kTiffDamaged = "truncated or damaged TIFF";

// Reads row `y` of a strip image into `raw` (one scanline long); throws when
// the row cannot be decoded whole.
void ReadTiffLine(TIFF* tif, std::vector<std::uint8_t>& raw, std::int32_t y) {
    if (TIFFReadScanline(tif, raw.data(), static_cast<std::uint32_t>(y), 0) < 0)
        throw InputError(std::string(kTiffDamaged) + " (" + TiffError("damaged TIFF data") + ")");
    CheckTiffDecode(kTiffDamaged);
}

class RgbaReader {
  public:
    explicit RgbaReader(TIFF* tif) {
        char message[1024] = "";
        if (!TIFFRGBAImageOK(tif, message))
            throw InputError(std::string("unsupported TIFF: ") + message);
        // Stop at the first damaged strip or tile instead of leaving it blank.
        if (!TIFFRGBAImageBegin(&img_, tif, 1, message))
            throw InputError(std::string("unsupported TIFF: ") + message);
        // Rows as stored: every path turns the page by its Orientation alike.
        img_.req_orientation = img_.orientation;
    }
    ~RgbaReader() { TIFFRGBAImageEnd(&img_); }
    RgbaReader(const RgbaReader&) = delete;
    RgbaReader& operator=(const RgbaReader&) = delete;

    bool Get(std::uint32_t first_row, std::uint32_t rows, std::uint32_t* raster) {
        img_.row_offset = static_cast<int>(first_row);
        img_.col_offset = 0;
        return TIFFRGBAImageGet(&img_, raster, img_.width, rows) != 0;
    }

  private:
    TIFFRGBAImage img_{};
};

// The one orientation rule of every TIFF page, whatever its depth or
// layout: the Orientation tag is honoured, as viewers do. Pages are decoded
// in the order their rows are stored, then flipped or turned into place.
std::uint16_t Orientation(TIFF* tif) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
    if (orientation < ORIENTATION_TOPLEFT || orientation > ORIENTATION_LEFTBOT)
        throw InputError("TIFF with an Orientation of " + std::to_string(orientation) +
                         ", which is none of the eight");
    return orientation;
}

// The stored image `stored` as the Orientation says it is seen: where the
// first stored row and column lie on the page.
BitImage Oriented(BitImage stored, std::uint16_t orientation) {
    if (orientation == ORIENTATION_TOPLEFT) return stored;
    const bool turned = orientation >= ORIENTATION_LEFTTOP;
    const std::int32_t width = turned ? stored.height : stored.width;
    const std::int32_t height = turned ? stored.width : stored.height;
    BitImage seen = BitImage::Blank(width, height);
    // For the seen pixel (x, y): the stored column and row.
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            std::int32_t column = x, row = y;
            switch (orientation) {
                case ORIENTATION_TOPRIGHT:
                    column = width - 1 - x;
                    break;
                case ORIENTATION_BOTRIGHT:
                    column = width - 1 - x, row = height - 1 - y;
                    break;
                case ORIENTATION_BOTLEFT:
                    row = height - 1 - y;
                    break;
                case ORIENTATION_LEFTTOP:
                    column = y, row = x;
                    break;
                case ORIENTATION_RIGHTTOP:
                    column = y, row = width - 1 - x;
                    break;
                case ORIENTATION_RIGHTBOT:
                    column = height - 1 - y, row = width - 1 - x;
                    break;
                case ORIENTATION_LEFTBOT:
                    column = height - 1 - y, row = x;
                    break;
                default:
                    break;
            }
            if (stored.IsObject(column, row)) seen.SetObject(x, y, true);
        }
    }
    return seen;
}

enum class SampleKind { Unsigned, Signed };

// Samples are unsigned integers, or signed 8-bit grey, converted; signed
// samples of any other layout and floating-point ones would be read as
// unsigned integers by the colour conversion, so they are refused.
SampleKind Samples(TIFF* tif) {
    std::uint16_t format = SAMPLEFORMAT_UINT, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (format == SAMPLEFORMAT_UINT) return SampleKind::Unsigned;
    const std::string layout = std::to_string(samples) + " sample" + (samples == 1 ? "" : "s") +
                               " of " + std::to_string(bits) + " bits";
    if (format == SAMPLEFORMAT_INT) {
        if (bits == 8 && samples == 1) return SampleKind::Signed;
        throw InputError("unsupported TIFF: signed samples (" + layout +
                         "; only 8-bit grey ones are read)");
    }
    throw InputError("unsupported TIFF: SampleFormat " + std::to_string(format) + " (" + layout +
                     "; thin reads unsigned and 8-bit signed integers)");
}

bool IsSimpleGrey(TIFF* tif) {
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return false;
    return !TIFFIsTiled(tif) && samples == 1 && (bits == 1 || bits == 8) &&
           (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK);
}

// Bilevel and 8-bit grey strips, Group 4 faxes among them, decode line by line.
BitImage ReadTiffScanlines(TIFF* tif, std::int32_t width, std::int32_t height, bool signed_samples,
                           const Binarization& how) {
    std::uint16_t bits = 1, photometric = 0;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
    const tmsize_t line = TIFFScanlineSize(tif);
    const std::int64_t needed = bits == 1 ? RowBytes(width) : std::int64_t{width};
    if (line <= 0 || line < needed)
        throw InputError("damaged TIFF (" + TiffError("bad scanline size") + ")");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(line));
    std::vector<std::uint8_t> grey(static_cast<std::size_t>(width));
    RowBinarizer out(width, height, how);
    for (std::int32_t y = 0; y < height; ++y) {
        ReadTiffLine(tif, raw, y);
        for (std::int32_t x = 0; x < width; ++x) {
            // Signed samples run from -128 (black) to 127 (white).
            int v = bits == 1        ? (((raw[x / 8] >> (7 - x % 8)) & 1) ? 255 : 0)
                    : signed_samples ? static_cast<std::int8_t>(raw[x]) + 128
                                     : raw[x];
            grey[x] = static_cast<std::uint8_t>(white_is_zero ? 255 - v : v);
        }
        out.Grey(y, grey);
    }
    return out.Take();
}

// How an 8-bit RGB strip image without unassociated alpha lays out its
// samples: such images decode line by line, like grey ones, instead of a
// strip at a time through the RGBA conversion (whose buffer for one huge
// strip would be the whole image at 4 bytes a pixel). The colours come out
// as the conversion gives them: RGB as stored, associated alpha as is.
struct RgbLines {
    int samples = 3;
    bool alpha = false;  // a 4th sample of associated (premultiplied) alpha
};

std::optional<RgbLines> RgbLineLayout(TIFF* tif) {
    std::uint16_t bits = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    std::uint16_t extra_count = 0;
    std::uint16_t* extra = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) || photometric != PHOTOMETRIC_RGB)
        return std::nullopt;
    if (TIFFIsTiled(tif) || bits != 8 || planar != PLANARCONFIG_CONTIG) return std::nullopt;
    if (samples == 3 && extra_count == 0) return RgbLines{3, false};
    // Unassociated alpha is premultiplied by the conversion with its own
    // rounding, and an unspecified extra sample taken as alpha: both stay
    // with it.
    if (samples == 4 && extra_count == 1 && extra != nullptr && extra[0] == EXTRASAMPLE_ASSOCALPHA)
        return RgbLines{4, true};
    return std::nullopt;
}

BitImage ReadTiffRgbLines(TIFF* tif, std::int32_t width, std::int32_t height,
                          const RgbLines& layout, const Binarization& how) {
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || line < std::int64_t{width} * layout.samples)
        throw InputError("damaged TIFF (" + TiffError("bad scanline size") + ")");
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(line));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    RowBinarizer out(width, height, how);
    for (std::int32_t y = 0; y < height; ++y) {
        ReadTiffLine(tif, raw, y);
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = &raw[static_cast<std::size_t>(x) * layout.samples];
            std::uint8_t* q = &rgba[static_cast<std::size_t>(x) * 4];
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
            q[3] = layout.alpha ? p[3] : 255;
        }
        out.Rgba(y, rgba, true);
    }
    return out.Take();
}

// Everything else goes through libtiff's RGBA conversion, one band of
// strips or tiles at a time, the band at most kMaxBandPixels.
BitImage ReadTiffRgba(TIFF* tif, std::int32_t width, std::int32_t height, const Binarization& how) {
    RgbaReader reader(tif);
    // Setting up the conversion may warn about tags; only what decoding
    // reports from here on is about the pixels.
    ClearTiffError();
    std::uint32_t band = 0;
    if (TIFFIsTiled(tif))
        TIFFGetField(tif, TIFFTAG_TILELENGTH, &band);
    else
        TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &band);
    band = std::clamp<std::uint32_t>(band, 1, static_cast<std::uint32_t>(height));
    constexpr std::uint64_t kMaxBandPixels = std::uint64_t{1} << 24;
    if (std::uint64_t{band} * static_cast<std::uint64_t>(width) > kMaxBandPixels) {
        // One huge strip: read it in pieces; libtiff decodes a strip from
        // its start for every piece, which is slow but bounded in memory.
        band = static_cast<std::uint32_t>(
            std::max<std::uint64_t>(1, kMaxBandPixels / static_cast<std::uint64_t>(width)));
    }
    std::vector<std::uint32_t> raster(std::size_t{band} * static_cast<std::size_t>(width));
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * 4);
    RowBinarizer out(width, height, how);
    for (std::uint32_t row = 0; row < static_cast<std::uint32_t>(height); row += band) {
        const std::uint32_t rows =
            std::min<std::uint32_t>(band, static_cast<std::uint32_t>(height) - row);
        if (!reader.Get(row, rows, raster.data()))
            throw InputError(std::string(kTiffDamaged) + " (" + TiffError("damaged TIFF data") +
                             ")");
        CheckTiffDecode(kTiffDamaged);
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint32_t* px =
                raster.data() + std::size_t{r} * static_cast<std::size_t>(width);
            for (std::int32_t x = 0; x < width; ++x) {
                rgba[x * 4 + 0] = static_cast<std::uint8_t>(TIFFGetR(px[x]));
                rgba[x * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(px[x]));
                rgba[x * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(px[x]));
                rgba[x * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(px[x]));
            }
            out.Rgba(static_cast<std::int32_t>(row + r), rgba, true);
        }
    }
    return out.Take();
}

// strips for the RGBA conversion): what a hostile directory can make it ask
// for, beside the readers' own limits.
constexpr tmsize_t kTiffMaxSingleAlloc = tmsize_t{256} << 20;

struct TiffOptionsFree {
    void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> TiffLimits() {
    std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options) throw std::bad_alloc();
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), kTiffMaxSingleAlloc);
    return options;
}

// The most bytes of a stream kept for a TIFF: an uncompressed 16-bit RGBA
// image of the most pixels allowed, and room for its directories.
std::uint64_t MaxSpooledBytes(const ReadLimits& limits) {
    const auto pixels =
        static_cast<std::uint64_t>(std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels));
    return pixels * 8 + (std::uint64_t{1} << 20);
}

// A TIFF on a stream: libtiff needs random access, which a pipe does not
// give, so the stream's bytes are copied to an anonymous temporary file, but
// only as far as libtiff reads (its size is asked for only once a directory
// looks sound): a stream that is no TIFF is refused after its first bytes,
// not after all of them. At most MaxSpooledBytes are kept.
class StreamSpool {
  public:
    StreamSpool(std::unique_ptr<InputStream> owner, ByteStream& stream, const ReadLimits& limits)
        : owner_(std::move(owner)),
          stream_(stream),
          most_(MaxSpooledBytes(limits)),
          max_pixels_(limits.max_pixels),
          file_(std::tmpfile()) {
        if (!file_) throw InputError("cannot make a temporary copy: " + ErrnoText());
    }

    // The reason to give instead of libtiff's, when the stream was at fault.
    std::optional<std::string> Failure() const {
        if (too_large_)
            return "TIFF on a stream is too large (more than " + std::to_string(most_) +
                   " bytes for at most " + std::to_string(max_pixels_) +
                   " pixels; see --max-pixels)";
        if (read_failed_) return "read error: " + std::string(std::strerror(read_errno_));
        if (write_failed_)
            return "cannot make a temporary copy: " + std::string(std::strerror(write_errno_));
        return std::nullopt;
    }

    static tmsize_t Read(thandle_t h, void* out, tmsize_t n) {
        auto* s = static_cast<StreamSpool*>(h);
        if (n <= 0) return 0;
        s->FillTo(s->at_ + static_cast<std::uint64_t>(n));
        if (s->at_ >= s->spooled_) return 0;
        const auto take = static_cast<std::size_t>(
            std::min<std::uint64_t>(static_cast<std::uint64_t>(n), s->spooled_ - s->at_));
        const ssize_t got =
            ::pread(::fileno(s->file_.get()), out, take, static_cast<off_t>(s->at_));
        if (got < 0) return -1;
        s->at_ += static_cast<std::uint64_t>(got);
        return got;
    }
    static tmsize_t Write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t Seek(thandle_t h, toff_t offset, int whence) {
        auto* s = static_cast<StreamSpool*>(h);
        if (whence == SEEK_END) s->FillTo(std::numeric_limits<std::uint64_t>::max());
        const std::uint64_t base = whence == SEEK_SET   ? 0
                                   : whence == SEEK_CUR ? s->at_
                                                        : s->spooled_;
        s->at_ = base + offset;
        return s->at_;
    }
    static int Close(thandle_t) { return 0; }
    static toff_t Size(thandle_t h) {
        auto* s = static_cast<StreamSpool*>(h);
        s->FillTo(std::numeric_limits<std::uint64_t>::max());
        return s->spooled_;
    }
    static int Map(thandle_t, void**, toff_t*) { return 0; }
    static void Unmap(thandle_t, void*, toff_t) {}

  private:
    // Copies the stream until `end` bytes are kept, the stream ends or the
    // limit is reached.
    void FillTo(std::uint64_t end) {
        std::vector<std::uint8_t> chunk;
        while (spooled_ < end && !ended_) {
            chunk.resize(1 << 16);
            const std::size_t got = stream_.Read(chunk.data(), chunk.size());
            if (got == 0) {
                ended_ = true;
                if (stream_.ReadFailed()) {
                    read_failed_ = true;
                    read_errno_ = errno;
                }
                return;
            }
            if (spooled_ + got > most_) {
                too_large_ = ended_ = true;
                return;
            }
            if (::pwrite(::fileno(file_.get()), chunk.data(), got, static_cast<off_t>(spooled_)) !=
                static_cast<ssize_t>(got)) {
                write_failed_ = ended_ = true;
                write_errno_ = errno;
                return;
            }
            spooled_ += got;
        }
    }

    std::unique_ptr<InputStream> owner_;  // owns the stream
    ByteStream& stream_;
    std::uint64_t most_;
    std::int64_t max_pixels_;
    FilePtr file_;
    std::uint64_t spooled_ = 0;
    std::uint64_t at_ = 0;
    bool ended_ = false;
    bool too_large_ = false;
    bool read_failed_ = false;
    bool write_failed_ = false;
    int read_errno_ = 0;
    int write_errno_ = 0;
};

// A TIFF: open for random access, one directory per page.
class TiffSource final : public ImageSource {
  public:
    // Takes the descriptor of a seekable file.
    static std::unique_ptr<TiffSource> FromDescriptor(int fd, const std::string& name) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        InstallTiffHandlers();
        ClearTiffError();
        source->tif_.reset(TIFFFdOpenExt(fd, name.c_str(), "r", TiffLimits().get()));
        if (!source->tif_) {
            ::close(fd);
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        }
        source->NoteDirectoryRead();
        return source;
    }

    static std::unique_ptr<TiffSource> FromStream(std::unique_ptr<StreamSpool> spool,
                                                  const std::string& name) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        source->spool_ = std::move(spool);
        InstallTiffHandlers();
        ClearTiffError();
        StreamSpool* s = source->spool_.get();
        source->tif_.reset(
            TIFFClientOpenExt(name.c_str(), "r", s, StreamSpool::Read, StreamSpool::Write,
                              StreamSpool::Seek, StreamSpool::Close, StreamSpool::Size,
                              StreamSpool::Map, StreamSpool::Unmap, TiffLimits().get()));
        if (!source->tif_) {
            if (const auto failure = s->Failure()) throw InputError(*failure);
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        }
        source->NoteDirectoryRead();
        return source;
    }

    static std::unique_ptr<TiffSource> FromMemory(std::span<const std::uint8_t> bytes) {
        auto source = std::unique_ptr<TiffSource>(new TiffSource);
        source->memory_.bytes = bytes;
        InstallTiffHandlers();
        ClearTiffError();
        source->tif_.reset(TIFFClientOpenExt("memory", "r", &source->memory_, MemoryFile::Read,
                                             MemoryFile::Write, MemoryFile::Seek, MemoryFile::Close,
                                             MemoryFile::Size, MemoryFile::Map, MemoryFile::Unmap,
                                             TiffLimits().get()));
        if (!source->tif_)
            throw InputError("damaged TIFF (" + TiffError("cannot read its header") + ")");
        source->NoteDirectoryRead();
        return source;
    }

    std::int32_t PageCount() override {
        if (pages_ == 0) {
            ClearTiffError();
            const tdir_t n = TIFFNumberOfDirectories(tif_.get());
            // libtiff stops counting at its own limit, with an error: the
            // pages past it could not be read, so none are.
            if (TiffFailed())
                throw InputError("damaged TIFF (" + TiffError("cannot count its pages") + ")");
            if (n > static_cast<tdir_t>(std::numeric_limits<std::int32_t>::max()))
                throw InputError("TIFF of " + std::to_string(n) + " pages: too many");
            pages_ = std::max<std::int32_t>(1, static_cast<std::int32_t>(n));
        }
        return pages_;
    }

    BitImage ReadPage(std::int32_t page, const Binarization& how,
                      const ReadLimits& limits) override {
        try {
            return ReadDirectoryPage(page, how, limits);
        } catch (const InputError&) {
            // libtiff saw the end of what the spool could give it.
            if (spool_)
                if (const auto failure = spool_->Failure()) throw InputError(*failure);
            throw;
        }
    }

  private:
    TiffSource() = default;

    BitImage ReadDirectoryPage(std::int32_t page, const Binarization& how,
                               const ReadLimits& limits) {
        if (page < 0 || page >= PageCount())
            throw InputError("has no page " + std::to_string(page + 1) + " (it has " +
                             std::to_string(PageCount()) +
                             (PageCount() == 1 ? " page)" : " pages)"));
        MoveToDirectory(static_cast<tdir_t>(page));
        // A dropped tag would make the page read without it (a palette
        // image without its colour map as grey).
        if (!directory_cut_.empty())
            throw InputError(std::string(kTiffDamaged) + " (" + directory_cut_ + ")");
        TIFF* tif = tif_.get();
        std::uint32_t width = 0, height = 0;
        if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width) ||
            !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height))
            throw InputError("TIFF without image size");
        CheckSize(width, height, limits);
        const std::uint16_t orientation = Orientation(tif);
        // Turned a quarter, the rows shown are the columns stored.
        if (orientation >= ORIENTATION_LEFTTOP) CheckSize(height, width, limits);
        const SampleKind samples = Samples(tif);
        // Warnings about the directory's tags do not make the pixels wrong;
        // from here on, any warning is about the pixel data.
        ClearTiffError();
        const auto w = static_cast<std::int32_t>(width);
        const auto h = static_cast<std::int32_t>(height);
        BitImage stored;
        if (IsSimpleGrey(tif))
            stored = ReadTiffScanlines(tif, w, h, samples == SampleKind::Signed, how);
        else if (const auto rgb = RgbLineLayout(tif))
            stored = ReadTiffRgbLines(tif, w, h, *rgb, how);
        else
            stored = ReadTiffRgba(tif, w, h, how);
        return Oriented(std::move(stored), orientation);
    }

    // Pages are mostly read in order: the next directory is the one after
    // the current, found in constant time; any other is looked up.
    void MoveToDirectory(tdir_t page) {
        TIFF* tif = tif_.get();
        if (TIFFCurrentDirectory(tif) == page) return;
        ClearTiffError();
        const bool next = TIFFCurrentDirectory(tif) + 1 == page;
        if (!(next ? TIFFReadDirectory(tif) : TIFFSetDirectory(tif, page)) ||
            TIFFCurrentDirectory(tif) != page)
            throw InputError("damaged TIFF (" + TiffError("cannot read the page's directory") +
                             ")");
        NoteDirectoryRead();
    }

    // The directory libtiff read last: what it said of tags it dropped, cut
    // off by the end of the file or holding a value the tag cannot have
    // (an Orientation of 9): the page would be read as if they were absent.
    void NoteDirectoryRead() {
        directory_cut_ = TiffWarningAbout("IO error during reading of");
        if (directory_cut_.empty() && TiffFailed() &&
            TiffError("").find("Bad value") != std::string::npos)
            directory_cut_ = TiffError("");
    }

    std::unique_ptr<StreamSpool> spool_;  // for a TIFF read from a stream
    MemoryFile memory_;
    TiffPtr tif_;  // closed before the spool it reads goes
    std::int32_t pages_ = 0;
    std::string directory_cut_;  // libtiff's warning of a tag cut off, or ""
};

}  // namespace

bool LooksLikeTiff(std::span<const std::uint8_t> head) {
    return head.size() >= 4 &&
           ((head[0] == 'I' && head[1] == 'I' && (head[2] == 42 || head[2] == 43) &&
             head[3] == 0) ||
            (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && (head[3] == 42 || head[3] == 43)));
}

std::unique_ptr<ImageSource> OpenTiff(FoundInput input, const ReadLimits& limits) {
    if (input.memory) return TiffSource::FromMemory(*input.memory);
    if (input.regular_file >= 0) {
        // The same open file, read through a descriptor of libtiff's own.
        const int copy = ::dup(input.regular_file);
        if (copy < 0) throw InputError("cannot open: " + ErrnoText());
        return TiffSource::FromDescriptor(copy, input.name);
    }
    ByteStream& stream = input.stream->Bytes();
    return TiffSource::FromStream(
        std::make_unique<StreamSpool>(std::move(input.stream), stream, limits), input.name);
}

}  // namespace thin
