// Netpbm: the reader of P1 to P6 (bitmaps, grey maps and pixmaps, plain and
// raw, up to 16 bits a sample) and the writer of raw bitmaps (P4).

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "read_support.h"
#include "write_support.h"

namespace thin {
namespace {

class PnmParser {
  public:
    explicit PnmParser(ByteStream& in) : in_(in) {}

    BitImage Parse(const Binarization& how, const ReadLimits& limits) {
        if (in_.Get() != 'P') throw InputError("not a Netpbm image");
        kind_ = in_.Get() - '0';
        if (kind_ < 1 || kind_ > 6) throw InputError("not a Netpbm image");
        const std::int64_t width = HeaderNumber("width");
        const std::int64_t height = HeaderNumber("height");
        maxval_ = IsBitmap() ? 1 : HeaderNumber("maximum value");
        if (maxval_ < 1 || maxval_ > 65535)
            throw InputError("maximum value " + std::to_string(maxval_) + " outside 1..65535");
        CheckSize(width, height, limits);
        width_ = static_cast<std::int32_t>(width);
        height_ = static_cast<std::int32_t>(height);
        // One white-space character ends the header of a raw image, right
        // after its last number: a comment there ("255#...") takes its own
        // line end with it, so Netpbm leaves nothing to end the header.
        if (IsRaw()) {
            const int end = in_.Get();
            if (end < 0) throw Truncated();
            if (!IsSpace(end))
                throw InputError("header's last number is not followed by white space");
        }
        CheckEnoughData();
        RowBinarizer out(width_, height_, how);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(width_));
        std::vector<std::uint8_t> raw(static_cast<std::size_t>(RawRowBytes()));
        for (std::int32_t y = 0; y < height_; ++y) {
            if (kind_ == 4) {
                ReadRawRow(raw);
                out.Bitmap(y, raw);
                continue;
            }
            ReadGreyRow(grey, raw);
            out.Grey(y, grey);
        }
        return out.Take();
    }

  private:
    bool IsBitmap() const { return kind_ == 1 || kind_ == 4; }
    bool IsRaw() const { return kind_ >= 4; }
    int Channels() const { return (kind_ == 3 || kind_ == 6) ? 3 : 1; }
    int SampleBytes() const { return maxval_ > 255 ? 2 : 1; }
    std::int64_t RawRowBytes() const {
        if (!IsRaw()) return 0;
        return kind_ == 4 ? RowBytes(width_) : std::int64_t{width_} * Channels() * SampleBytes();
    }

    InputError Truncated() const {
        const std::string reason = in_.ReadFailed()
                                       ? "read error: " + ErrnoText()
                                       : "file holds fewer pixels than its header promises";
        return InputError(reason + " (" + std::to_string(width_) + " x " + std::to_string(height_) +
                          ")");
    }

    static bool IsSpace(int c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    }

    // White space and comments between two numbers: a run of more than
    // kMaxGapBytes is refused, so a header or a plain image followed by
    // endless white space ends within a bounded read.
    void SkipSpaceAndComments() {
        std::size_t skipped = 0;
        const auto take = [&] {
            in_.Get();
            if (++skipped > kMaxGapBytes)
                throw InputError("more than " + std::to_string(kMaxGapBytes) +
                                 " bytes of white space and comments in a row");
        };
        for (int c; (c = in_.Peek()) >= 0;) {
            if (c == '#') {
                while ((c = in_.Peek()) >= 0 && c != '\n' && c != '\r') take();
            } else if (IsSpace(c)) {
                take();
            } else {
                return;
            }
        }
    }
    static constexpr std::size_t kMaxGapBytes = std::size_t{1} << 20;

    // A decimal number; anything beyond 12 digits is far past every limit,
    // so it stops accumulating and cannot overflow.
    std::int64_t Decimal(std::size_t* digits, std::size_t max_digits) {
        std::int64_t value = 0;
        for (int c; (c = in_.Peek()) >= '0' && c <= '9';) {
            if (++*digits <= max_digits) value = value * 10 + (c - '0');
            in_.Get();
        }
        return value;
    }

    std::int64_t HeaderNumber(const char* what) {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) throw InputError(std::string("header ends before the ") + what);
        std::size_t digits = 0;
        const std::int64_t value = Decimal(&digits, 12);
        if (digits == 0) throw InputError(std::string("header has no valid ") + what);
        return digits > 12 ? std::int64_t{1} << 40 : value;
    }

    // Refuses a file whose data part is too short before any pixel memory is
    // used, so a header promising billions of pixels costs nothing. Only
    // possible when the input's size is known (not for a pipe).
    void CheckEnoughData() const {
        const auto left = in_.Remaining();
        if (!left) return;
        const auto pixels =
            static_cast<std::uint64_t>(width_) * static_cast<std::uint64_t>(height_);
        std::uint64_t needed = 0;
        switch (kind_) {
            case 4:
            case 5:
            case 6:
                needed =
                    static_cast<std::uint64_t>(RawRowBytes()) * static_cast<std::uint64_t>(height_);
                break;
            case 1:
                needed = pixels;
                break;  // "0" or "1" per pixel
            default:
                needed = pixels * Channels() * 2 - 1;
                break;  // a digit and a separator
        }
        if (*left < needed) throw Truncated();
    }

    int Scale(std::int64_t v) const {
        if (v > maxval_)
            throw InputError("pixel value " + std::to_string(v) + " above the maximum value");
        return static_cast<int>((v * 255 + maxval_ / 2) / maxval_);
    }

    std::int64_t AsciiSample() {
        SkipSpaceAndComments();
        if (in_.Peek() < 0) throw Truncated();
        if (kind_ == 1) {
            const int c = in_.Get();
            if (c != '0' && c != '1') throw InputError("bad pixel character in P1 data");
            return c - '0';
        }
        std::size_t digits = 0;
        const std::int64_t v = Decimal(&digits, 6);
        if (digits == 0) throw InputError("bad pixel value in ASCII data");
        return digits > 6 ? 1 << 20 : v;
    }

    std::int64_t RawSample(const std::uint8_t* p) const {
        return SampleBytes() == 2 ? (p[0] << 8) | p[1] : p[0];
    }

    void ReadRawRow(std::vector<std::uint8_t>& raw) {
        if (in_.Read(raw.data(), raw.size()) != raw.size()) throw Truncated();
    }

    void ReadGreyRow(std::vector<std::uint8_t>& grey, std::vector<std::uint8_t>& raw) {
        if (IsRaw()) ReadRawRow(raw);
        const std::size_t step = static_cast<std::size_t>(SampleBytes());
        for (std::int32_t x = 0; x < width_; ++x) {
            const std::uint8_t* p =
                IsRaw() ? raw.data() + static_cast<std::size_t>(x) * Channels() * step : nullptr;
            auto sample = [&](int channel) {
                return IsRaw() ? RawSample(p + channel * step) : AsciiSample();
            };
            if (kind_ == 1) {
                grey[x] = AsciiSample() ? 0 : 255;  // 1 is black in a bitmap
            } else if (Channels() == 1) {
                grey[x] = static_cast<std::uint8_t>(Scale(sample(0)));
            } else {
                const int r = Scale(sample(0)), g = Scale(sample(1)), b = Scale(sample(2));
                grey[x] = static_cast<std::uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
            }
        }
    }

    ByteStream& in_;
    int kind_ = 0;
    std::int64_t maxval_ = 1;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
};

BitImage ReadNetpbm(ByteStream& in, const Binarization& how, const ReadLimits& limits) {
    PnmParser parser(in);
    return parser.Parse(how, limits);
}

}  // namespace

bool LooksLikeNetpbm(std::span<const std::uint8_t> head) {
    return head.size() >= 2 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6';
}

std::unique_ptr<ImageSource> OpenNetpbm(FoundInput input, const ReadLimits&) {
    return OnePageSource(std::move(input), ReadNetpbm);
}

void WritePbmFile(const OutputFile& output, const BitImage& image, bool flip) {
    const auto file = output.OpenStream();
    std::fprintf(file.get(), "P4\n%d %d\n", image.width, image.height);
    std::vector<std::uint8_t> row;
    for (std::int32_t y = 0; y < image.height; ++y) {
        PrepareRow(image, y, flip, row);
        if (std::fwrite(row.data(), 1, row.size(), file.get()) != row.size())
            throw OutputError(std::strerror(errno));
    }
    if (std::fflush(file.get()) != 0 || std::ferror(file.get()))
        throw OutputError(std::strerror(errno));
}

}  // namespace thin
