// libjpeg-turbo behind JpegRows. libjpeg reports errors through a callback
// that must not return; it jumps back (longjmp) into the one small function
// that made the call, which turns the message into an InputError. Nothing
// with a destructor lives between that function and libjpeg's frames.

#include "jpeg_rows.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <cstddef>
#include <cstdio>

#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <string>
#include <vector>

#include "image_io.h"

namespace thin {
namespace {

constexpr std::size_t kInputBufferBytes = 65536;

// The most memory libjpeg may take for one image. A baseline image needs a
// few rows of blocks; a progressive one holds every coefficient of the image
// (two bytes a sample) until its last scan, so this caps the progressive
// images that can be read at about 360 million pixels in colour (4:2:0) and
// 530 million in grey. Larger ones are refused before the memory is taken.
constexpr long kMaxDecoderBytes = long{1} << 30;

// Far more scans than any encoder writes (progressive scripts write about
// ten): each scan is a pass over the image, so a file of thousands of empty
// scans would make a small input cost minutes.
constexpr int kMaxScans = 500;

}  // namespace

struct JpegRows::State {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    jpeg_source_mgr source{};
    jpeg_progress_mgr progress{};
    std::jmp_buf jump{};
    JpegInput input;
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(kInputBufferBytes);
    std::string message;      // why libjpeg stopped
    bool truncated = false;   // the input ended before the image did
    bool read_error = false;  // pulling bytes failed
    bool too_large = false;   // decoding would take more than kMaxDecoderBytes
    int bytes_per_pixel = 1;

    ~State() { jpeg_destroy_decompress(&cinfo); }

    static State& Of(j_common_ptr cinfo) { return *static_cast<State*>(cinfo->client_data); }
    static State& Of(j_decompress_ptr cinfo) { return *static_cast<State*>(cinfo->client_data); }
};

namespace {

using State = JpegRows::State;

[[noreturn]] void Stop(State& s, const char* why) {
    s.message = why;
    std::longjmp(s.jump, 1);
}

[[noreturn]] void OnError(j_common_ptr cinfo) {
    State& s = State::Of(cinfo);
    // Asked for more than kMaxDecoderBytes, libjpeg would spill to a
    // temporary file, which this build of it cannot.
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) {
        s.too_large = true;
        Stop(s, "");
    }
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    Stop(s, text);
}

// Level -1 is a warning. Every warning but one is about the entropy-coded
// data (corrupt, missing, out of order), after which libjpeg makes pixels
// up; an unknown JFIF revision only concerns the header's own labels.
void OnMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    if (cinfo->err->msg_code == JWRN_JFIF_MAJOR) return;
    OnError(cinfo);
}

void OnProgress(j_common_ptr cinfo) {
    const auto d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) Stop(State::Of(cinfo), "too many scans");
}

void InitSource(j_decompress_ptr) {}
void TermSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr cinfo) {
    State& s = State::Of(cinfo);
    std::size_t got = 0;
    try {
        got = s.input(s.buffer.data(), s.buffer.size());
    } catch (...) {
        s.read_error = true;
        Stop(s, "read error");
    }
    if (got == 0) {
        // libjpeg's own sources would insert an end marker here and carry on
        // with a warning; the rest of the image is missing, so stop.
        s.truncated = true;
        ERREXIT(cinfo, JERR_INPUT_EOF);
    }
    s.source.next_input_byte = s.buffer.data();
    s.source.bytes_in_buffer = got;
    return TRUE;
}

void SkipInput(j_decompress_ptr cinfo, long count) {
    State& s = State::Of(cinfo);
    if (count <= 0) return;
    auto left = static_cast<std::size_t>(count);
    while (left > s.source.bytes_in_buffer) {
        left -= s.source.bytes_in_buffer;
        s.source.bytes_in_buffer = 0;
        FillInput(cinfo);
    }
    s.source.next_input_byte += left;
    s.source.bytes_in_buffer -= left;
}

[[noreturn]] void Refuse(const State& s) {
    if (s.truncated) throw InputError("truncated JPEG (the file ends before the image does)");
    if (s.read_error) throw InputError("read error");
    if (s.too_large)
        throw InputError("progressive JPEG too large to decode: it needs more than " +
                         std::to_string(kMaxDecoderBytes >> 20) + " MiB for " +
                         std::to_string(s.cinfo.image_width) + " x " +
                         std::to_string(s.cinfo.image_height) + " pixels");
    throw InputError("damaged or unsupported JPEG (" + s.message + ")");
}

// Runs one libjpeg call; its errors come back here and become InputError.
template <typename Call>
void Guarded(State& s, const Call& call) {
    if (setjmp(s.jump) != 0) Refuse(s);
    call();
}

}  // namespace

JpegRows::JpegRows(JpegInput input) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.input = std::move(input);
    s.cinfo.err = jpeg_std_error(&s.errors);
    s.errors.error_exit = OnError;
    s.errors.emit_message = OnMessage;
    s.cinfo.client_data = &s;
    Guarded(s, [&] { jpeg_create_decompress(&s.cinfo); });
    s.cinfo.mem->max_memory_to_use = kMaxDecoderBytes;
    s.source.init_source = InitSource;
    s.source.fill_input_buffer = FillInput;
    s.source.skip_input_data = SkipInput;
    s.source.resync_to_restart = jpeg_resync_to_restart;
    s.source.term_source = TermSource;
    s.cinfo.src = &s.source;
    s.progress.progress_monitor = OnProgress;
    s.cinfo.progress = &s.progress;
    Guarded(s, [&] { jpeg_read_header(&s.cinfo, TRUE); });
    switch (s.cinfo.jpeg_color_space) {
        case JCS_GRAYSCALE:
            s.cinfo.out_color_space = JCS_GRAYSCALE;
            s.bytes_per_pixel = 1;
            break;
        case JCS_YCbCr:
        case JCS_RGB:
            // Colour becomes grey by the readers' own luminance, as for PNG and TIFF.
            s.cinfo.out_color_space = JCS_EXT_RGBA;
            s.bytes_per_pixel = 4;
            break;
        default:
            throw InputError("JPEG in CMYK or another colour space thin does not read");
    }
}

JpegRows::~JpegRows() = default;

std::int32_t JpegRows::Width() const {
    return static_cast<std::int32_t>(state_->cinfo.image_width);
}

std::int32_t JpegRows::Height() const {
    return static_cast<std::int32_t>(state_->cinfo.image_height);
}

int JpegRows::BytesPerPixel() const {
    return state_->bytes_per_pixel;
}

void JpegRows::Start() {
    State& s = *state_;
    Guarded(s, [&] { jpeg_start_decompress(&s.cinfo); });
    if (s.cinfo.output_components != s.bytes_per_pixel ||
        s.cinfo.output_width != s.cinfo.image_width ||
        s.cinfo.output_height != s.cinfo.image_height)
        throw InputError("damaged or unsupported JPEG (unexpected output layout)");
}

void JpegRows::ReadRow(std::span<std::uint8_t> row) {
    State& s = *state_;
    if (row.size() <
        static_cast<std::size_t>(Width()) * static_cast<std::size_t>(s.bytes_per_pixel))
        throw std::invalid_argument("JpegRows::ReadRow: row too short");
    JDIMENSION got = 0;
    JSAMPROW rows[1] = {row.data()};
    Guarded(s, [&] { got = jpeg_read_scanlines(&s.cinfo, rows, 1); });
    if (got != 1) throw InputError("damaged or unsupported JPEG (a row is missing)");
}

void JpegRows::Finish() {
    State& s = *state_;
    Guarded(s, [&] { jpeg_finish_decompress(&s.cinfo); });
}

}  // namespace thin
