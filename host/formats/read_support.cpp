/*
 * Refuses image sizes outside the limits, refills the buffer behind ByteStream's inline getters,
 * and wraps a stream decoder as a source of one page. A getter that runs out of bytes calls
 * Fill(), which asks ReadSome() for what the input has now. End of input and failure both come
 * back as 0 bytes, so only ReadFailed() tells them apart.
 */
#include "read_support.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "interrupt.h"

namespace thin {

std::string ErrnoText() {
    return std::strerror(errno);
}

void CheckSize(std::int64_t width, std::int64_t height, const ReadLimits& limits) {
    if (width <= 0 || height <= 0)
        throw InputError("image has no pixels (" + std::to_string(width) + " x " +
                         std::to_string(height) + ")");
    // A limit of 0 or less counts as 1 pixel, and one above kMaxPixels is cut down to it.
    const std::int64_t max_pixels = std::clamp<std::int64_t>(limits.max_pixels, 1, kMaxPixels);
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > kMaxImageWidth)
        throw InputError("image too large: " + size + " pixels (rows of at most " +
                         std::to_string(kMaxImageWidth) + " pixels)");
    // width <= 2^22, so the product cannot overflow before the comparison.
    if (height > max_pixels || width * height > max_pixels)
        throw InputError("image too large: " + size + " pixels (at most " +
                         std::to_string(max_pixels) + " pixels; see --max-pixels)");
}

// ------------------------------------------------------------ byte input ---

ByteStream::ByteStream(std::FILE* file)
    : file_(file), buffer_(kBufferBytes), data_(buffer_.data()) {
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode)) {
        const long at = std::ftell(file);
        // Counted from the current position: a 1000-byte file already at 200 has 800 to come. For
        // a pipe size_ stays empty, and Remaining() gives nullopt.
        if (at >= 0 && st.st_size >= at) size_ = static_cast<std::uint64_t>(st.st_size - at);
    }
}

bool ByteStream::Fill() {
    if (file_ == nullptr) return false;
    if (pos_ > 0) {
        // Unread bytes move to the front, so that Head() can return them and the new ones as one
        // span. With pos_ 65530 and end_ 65536, 6 bytes move and 65530 become free.
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
    }
    if (end_ == buffer_.size()) return true;
    const std::size_t got = ReadSome(buffer_.data() + end_, buffer_.size() - end_);
    end_ += got;
    return got > 0;
}

std::size_t ByteStream::ReadSome(std::uint8_t* out, std::size_t n) {
    const int fd = ::fileno(file_);
    if (fd < 0) return std::fread(out, 1, n, file_);
    for (;;) {
        // A stream that is slow or never ends must not outlast an
        // interrupt: reading waits in short slices and looks between them.
        // (No exception: libpng's callbacks read through here.)
        if (InterruptRequested()) {
            failed_ = true;
            errno = EINTR;
            return 0;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, kInterruptSliceMs);
        // A timeout or a signal goes back to the interrupt check; any other poll error falls
        // through to read(), which sets errno itself.
        if (polled == 0 || (polled < 0 && errno == EINTR)) continue;
        const ssize_t got = ::read(fd, out, n);
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) {
            failed_ = true;
            return 0;
        }
    }
}

// ------------------------------------------------------ one-page streams ---

namespace {

// An image of one page, decoded from a stream in one go.
class StreamSource final : public ImageSource {
  public:
    StreamSource(std::unique_ptr<InputStream> input, StreamDecoder decode)
        : input_(std::move(input)), decode_(decode) {}

    std::int32_t PageCount() override { return 1; }

    BitImage ReadPage(std::int32_t page, const Binarization& how,
                      const ReadLimits& limits) override {
        if (page != 0) throw InputError("has only one page");
        if (used_) throw InputError("the image was read already");
        // Set before decoding, so a decode that throws also uses up the source: its stream can't
        // be rewound.
        used_ = true;
        return decode_(input_->Bytes(), how, limits);
    }

  private:
    std::unique_ptr<InputStream> input_;
    StreamDecoder decode_;
    bool used_ = false;
};

}  // namespace

// Takes over only the stream. Bytes in memory are not copied, so they must outlive the source.
std::unique_ptr<ImageSource> OnePageSource(FoundInput input, StreamDecoder decode) {
    return std::make_unique<StreamSource>(std::move(input.stream), decode);
}

}  // namespace thin
