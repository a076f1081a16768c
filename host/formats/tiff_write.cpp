// TIFF (libtiff): the writers of the one-bit result as CCITT Group 4, one
// page (WriteBitImage) or many (TiffPageWriter).

#include <fcntl.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "image_io.h"
#include "output_file.h"
#include "tiff_errors.h"
#include "write_support.h"

namespace thin {
namespace {

// libtiff writes through a duplicate of the staging file's descriptor,
// which TIFFClose closes.
TiffPtr CreateTiff(const OutputFile& output) {
    InstallTiffHandlers();
    ClearTiffError();
    // The duplicate has its own lifetime, so closing the TIFF leaves the output's own descriptor
    // open for the later commit. The close-on-exec flag keeps the copy out of any program the host
    // starts.
    const int copy = ::fcntl(output.Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) throw OutputError("cannot create TIFF: " + std::string(std::strerror(errno)));
    TiffPtr tif(TIFFFdOpen(copy, output.DisplayName().c_str(), "w"));
    // On failure no TIFF handle has taken over the copy, so it must be closed here or it would
    // leak.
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
    // With this setting a 1 bit is black. As `flip` makes the object black, object pixels are 0
    // bits in a BitImage, and the zeroed pad bits come out white.
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // The whole page is one strip, so Group 4, which codes a row against the one above, runs
    // through without a restart. Rows must therefore be written from top to bottom.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
    if (of_many) TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
    std::vector<std::uint8_t> row;
    for (std::int32_t y = 0; y < image.height; ++y) {
        PrepareRow(image, y, flip, row);
        if (TIFFWriteScanline(t, row.data(), static_cast<std::uint32_t>(y), 0) < 0)
            throw OutputError(TiffError("TIFF encoder failed"));
    }
    // This ends the page and leaves an empty directory, which is why the next page sets all its
    // tags again.
    if (!TIFFWriteDirectory(t)) throw OutputError(TiffError("TIFF encoder failed"));
}

}  // namespace

void WriteTiffFile(const OutputFile& output, const BitImage& image, bool flip) {
    TiffPtr tif = CreateTiff(output);
    WriteTiffPage(tif.get(), image, flip, false);
    tif.reset();
}

// Member order matters: `output` must exist before CreateTiff uses it, and destruction in reverse
// closes the TIFF before the output goes away.
struct TiffPageWriter::State {
    State(const std::filesystem::path& path, bool object_is_white)
        : output(path), tif(CreateTiff(output)), flip(!object_is_white) {}

    OutputFile output;
    TiffPtr tif;
    bool flip;
};

TiffPageWriter::TiffPageWriter(const std::filesystem::path& path, bool object_is_white)
    : state_(std::make_unique<State>(path, object_is_white)) {}

// Defined here because unique_ptr needs the complete State to delete it.
TiffPageWriter::~TiffPageWriter() = default;

void TiffPageWriter::AddPage(const BitImage& image) {
    if (!state_->tif) throw OutputError("the TIFF is already complete");
    WriteTiffPage(state_->tif.get(), image, state_->flip, true);
}

// TIFFClose returns no status, so the flush comes first, while a failure can still be reported.
// The handle is then closed before the output is delivered. A null `tif` marks the document as
// finished, and both AddPage and Commit refuse it from then on.
void TiffPageWriter::Commit() {
    if (!state_->tif) throw OutputError("the TIFF is already complete");
    ClearTiffError();
    if (!TIFFFlush(state_->tif.get())) throw OutputError(TiffError("TIFF encoder failed"));
    state_->tif.reset();
    state_->output.Commit();
}

}  // namespace thin
