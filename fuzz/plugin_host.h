#pragma once
// A fuzzed host for the plug-in's C entry points. The fuzzer chooses the
// tree: pin geometry, pixel sizes, which keys are there, how numbers are
// written (or garbage in their place), the root keys and the letter case of
// the names. The harness chooses every address: each "Data" names a buffer it
// allocated with exactly the bytes the pin claims (Height x Stride), and each
// hook names an integer it owns, so any access of the plug-in outside what
// the tree describes is one the address sanitizer sees. Geometry whose bytes
// the harness cannot afford but whose numbers are in range gets fewer rows;
// numbers out of range (negative, or bytes beyond 2^31 - 1) keep a small
// buffer, which the plug-in must refuse to touch.
//
// While building, the harness notes whether the tree is one a correct host
// could send (`sound`): every key present, every number plain decimal,
// geometry in range, strides that hold a row, an output at least as large as
// the input, pixels behind every non-empty image. A sound tree must be
// accepted.

#include <fcntl.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "thinning_filter.h"

namespace fuzz_host {

using FilterSpace::xml_node;

// The most bytes one image buffer may take, and the most pixels an image
// that runs to its skeleton may have (so that a run stays well inside the
// fuzzer's time-out).
constexpr std::int64_t kMaxBuffer = 1 << 18;
constexpr std::int64_t kMaxPixelsToSkeleton = 1 << 16;
constexpr std::int64_t kLargest = std::numeric_limits<std::int32_t>::max();

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "contract broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
                 detail.c_str());
    std::abort();
}

// While it lives, what the plug-in writes to stderr (the line that stands
// in for a message box, one per refused tree) goes nowhere: at tens of
// thousands of calls a second it would only slow the fuzzer down. The
// sanitizers report on the real stderr all the same.
class QuietStderr {
  public:
    QuietStderr() {
        static const int kRealStderr = [] {
            const int fd = ::dup(STDERR_FILENO);
            __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
            return fd;
        }();
        static const int kNowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        real_ = kRealStderr;
        std::fflush(stderr);
        if (real_ >= 0 && kNowhere >= 0) ::dup2(kNowhere, STDERR_FILENO);
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (real_ >= 0) ::dup2(real_, STDERR_FILENO);
    }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    int real_ = -1;
};

// A buffer the plug-in may read or write, exactly as long as its pin says.
class Buffer {
  public:
    Buffer() = default;
    explicit Buffer(std::size_t bytes, std::uint8_t fill)
        : bytes_(bytes), data_(bytes == 0 ? nullptr : new std::uint8_t[bytes]) {
        if (bytes != 0) std::memset(data_.get(), fill, bytes);
    }
    std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return bytes_; }
    std::vector<std::uint8_t> Contents() const {
        return data_ ? std::vector<std::uint8_t>(data_.get(), data_.get() + bytes_)
                     : std::vector<std::uint8_t>();
    }
    void Restore(const std::vector<std::uint8_t>& contents) const {
        if (!contents.empty()) std::memcpy(data_.get(), contents.data(), contents.size());
    }

  private:
    std::size_t bytes_ = 0;
    std::unique_ptr<std::uint8_t[]> data_;
};

struct Geometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t pixel_size = 1;
    std::int32_t channel_count = 1;
};

inline std::int64_t RowBytes(const Geometry& g) {
    return (static_cast<std::int64_t>(g.width) * g.pixel_size + 7) / 8;
}
inline std::int64_t Bytes(const Geometry& g) {
    return static_cast<std::int64_t>(g.height) * g.stride;
}
inline bool InRange(const Geometry& g) {
    return g.width >= 0 && g.height >= 0 && g.stride >= 0 && g.pixel_size >= 1 &&
           static_cast<std::int64_t>(g.width) * g.height <= kLargest && Bytes(g) <= kLargest;
}
inline bool Empty(const Geometry& g) {
    return g.width == 0 || g.height == 0;
}

// `value` + `delta`, held within the 32-bit range.
inline std::int32_t Offset(std::int32_t value, std::int32_t delta) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        std::int64_t{value} + delta, std::numeric_limits<std::int32_t>::min(), kLargest));
}

inline std::int64_t Pixels(const Geometry& g) {
    return std::int64_t{g.width} * g.height;
}

// true about once in `n` times. The rare choice is the range's top, so that
// an input that has run out of bytes (the provider then answers the range's
// bottom) builds the plain tree of a correct host.
inline bool Rarely(FuzzedDataProvider& in, int n) {
    return in.ConsumeIntegralInRange<int>(0, n - 1) == n - 1;
}

// A small change of a number: 0 to 9, or at the range's top -1 and -2.
inline std::int32_t Delta(FuzzedDataProvider& in) {
    const auto v = in.ConsumeIntegralInRange<std::int32_t>(0, 11);
    return v <= 9 ? v : 9 - v;
}

// One of the numbers a hostile or careless host might send.
inline std::int32_t Special(FuzzedDataProvider& in) {
    static constexpr std::int32_t kValues[] = {
        -1,       -8,           std::numeric_limits<std::int32_t>::min(),
        kLargest, kLargest - 6, 1 << 16,
        46341,    65536 + 1,    1 << 30};
    return kValues[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kValues) - 1)];
}

// A geometry a little off `g`, as a careless host's output pin may be.
inline Geometry Nudged(FuzzedDataProvider& in, Geometry g) {
    g.width = Offset(g.width, Delta(in));
    g.height = Offset(g.height, Delta(in));
    g.stride = Offset(g.stride, Delta(in));
    if (InRange(g) && g.stride > 0 && Bytes(g) > kMaxBuffer) {
        g.height = static_cast<std::int32_t>(kMaxBuffer / g.stride);
    }
    return g;
}

class TreeBuilder {
  public:
    explicit TreeBuilder(FuzzedDataProvider& in)
        : in_(in), root_(nullptr, u"FilterSettings", u"", u"") {
        lower_case_ = Rarely(in_, 16);
    }

    xml_node& root() { return root_; }
    bool sound() const { return sound_; }
    void Unsound() { sound_ = false; }

    // The text of a number as the fuzzer writes it: nearly always plain
    // decimal, sometimes with the white space and sign the rule allows,
    // rarely anything at all.
    std::u16string NumberText(std::int64_t value) {
        std::string text = std::to_string(value);
        switch (in_.ConsumeIntegralInRange<int>(0, 31)) {
            case 29:
                text = " " + text + "\t";
                break;
            case 30:
                if (value >= 0) text = "+" + text;
                break;
            case 31: {
                // Anything, made sure to be no number: text that happened to
                // be one would change the geometry behind the harness's back.
                text = in_.ConsumeRandomLengthString(12) + "?";
                sound_ = false;
                break;
            }
            default:
                break;
        }
        return {text.begin(), text.end()};
    }

    // Adds `key` to `node` unless the fuzzer drops it (then the tree is
    // incomplete); returns whether it is there.
    bool Key(xml_node& node, std::u16string key, std::u16string value, bool required = true) {
        if (Rarely(in_, 64)) {
            if (required) sound_ = false;
            return false;
        }
        node.XmlAddTag(Name(std::move(key)))->value = std::move(value);
        return true;
    }
    bool IntKey(xml_node& node, std::u16string key, std::int64_t value, bool required = true) {
        return Key(node, std::move(key), NumberText(value), required);
    }
    // The same, never dropped.
    void KeptIntKey(xml_node& node, std::u16string key, std::int64_t value) {
        node.XmlAddTag(Name(std::move(key)))->value = NumberText(value);
    }
    void AddressKey(xml_node& node, std::u16string key, const void* address) {
        // An address is the harness's own: written plainly, never dropped
        // into garbage, so the plug-in never sees an address it did not get.
        node.XmlAddTag(Name(std::move(key)))->value =
            FilterSpace::FormatAddress(FilterSpace::AddressOf(address));
    }

    // A pin's geometry, chosen by the fuzzer: mostly small images with a
    // stride near a row's bytes, sometimes the numbers of a hostile host.
    Geometry ChooseGeometry(bool image_may_be_large) {
        Geometry g;
        g.pixel_size = Rarely(in_, 8) ? PixelSizeChoice() : 1;
        g.channel_count = in_.ConsumeIntegralInRange<std::int32_t>(0, 4);
        const int max_side = image_may_be_large ? 600 : 160;
        g.width =
            Rarely(in_, 16) ? Special(in_) : in_.ConsumeIntegralInRange<std::int32_t>(0, max_side);
        g.height =
            Rarely(in_, 16) ? Special(in_) : in_.ConsumeIntegralInRange<std::int32_t>(0, max_side);
        const std::int64_t row = g.width >= 0 ? RowBytes(g) : 0;
        if (Rarely(in_, 16)) {
            g.stride = Special(in_);
        } else {
            const std::int64_t stride = row + Delta(in_);
            g.stride = static_cast<std::int32_t>(std::clamp<std::int64_t>(stride, -2, kLargest));
        }
        // Numbers in range whose bytes the harness cannot afford: fewer rows.
        if (InRange(g) && g.stride > 0 && Bytes(g) > kMaxBuffer) {
            g.height = static_cast<std::int32_t>(kMaxBuffer / g.stride);
        }
        return g;
    }

    // Whether a pin of this geometry may be walked at all (the harness's
    // own reading of the contract).
    static bool Walkable(const Geometry& g) {
        if (!InRange(g)) return false;
        return Empty(g) || g.stride >= RowBytes(g);
    }

    // Whether an output pin of geometry `output` over `data` holds the input.
    static bool HoldsInput(const Geometry& output, const void* data, const Geometry& input) {
        return Walkable(output) && output.width >= input.width && output.height >= input.height &&
               (Empty(output) || data != nullptr);
    }

    // A buffer for the pin: exactly its bytes when they are in range, else
    // a small one that must not be touched.
    static Buffer BufferFor(const Geometry& g, std::uint8_t fill) {
        const bool exact = g.height >= 0 && g.stride >= 0 && Bytes(g) <= kMaxBuffer;
        return Buffer(exact ? static_cast<std::size_t>(Bytes(g)) : 64, fill);
    }

    // The pin node with the ten keys; `data` is the harness's buffer or null.
    xml_node& AddPin(std::u16string name, std::u16string pin_name, const Geometry& g,
                     const void* data) {
        xml_node& pin = *root_.XmlAddTag(Name(std::move(name)));
        Key(pin, u"PinName", std::move(pin_name), false);
        IntKey(pin, u"Width", g.width);
        IntKey(pin, u"Height", g.height);
        IntKey(pin, u"Stride", g.stride);
        IntKey(pin, u"Packed", Rarely(in_, 16) ? Special(in_) : 1);
        IntKey(pin, u"Interleaved", 1);
        IntKey(pin, u"ChannelCount", g.channel_count);
        IntKey(pin, u"PixelSize", g.pixel_size);
        if (Rarely(in_, 64)) {
            sound_ = false;  // no "Data"
        } else {
            AddressKey(pin, u"Data", data);
        }
        xml_node& bits = *pin.XmlAddTag(Name(u"ChannelsBitAllocation"));
        bits.XmlAddTag(Name(u"Channel0"))->value = FilterSpace::FormatInt32(g.pixel_size);
        return pin;
    }

    FilterSpace::MarshalledBlock Marshal() const {
        return FilterSpace::MarshalledBlock(root_.XML_Tree_Marshal());
    }

  private:
    std::int32_t PixelSizeChoice() {
        static constexpr std::int32_t kSizes[] = {0, -1, 2, 4, 8, 24, 32, 1 << 20};
        return kSizes[in_.ConsumeIntegralInRange<std::size_t>(0, std::size(kSizes) - 1)];
    }

    std::u16string Name(std::u16string name) const {
        if (lower_case_) {
            for (char16_t& c : name) {
                if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        return name;
    }

    FuzzedDataProvider& in_;
    xml_node root_;
    bool sound_ = true;
    bool lower_case_ = false;
};

// The pixels: whatever bytes the fuzzer has left, repeated.
inline void FillPixels(const Buffer& buffer, const std::vector<std::uint8_t>& pixels) {
    if (pixels.empty()) return;
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer.data()[i] = pixels[i % pixels.size()];
}

// The host's hook integers, with values a run overwrites.
struct Hooks {
    std::int32_t total = -7;
    std::int32_t processed = -7;
    std::int32_t stop = 0;
    std::int32_t passes = -7;
    bool has_total = false, has_processed = false, has_stop = false, has_passes = false;

    bool Untouched(std::int32_t stop_before) const {
        return total == -7 && processed == -7 && stop == stop_before && passes == -7;
    }
};

// Names the hooks in the tree, each one present or not as the fuzzer says.
inline void AddHooks(TreeBuilder& tree, FuzzedDataProvider& in, Hooks& hooks) {
    const auto maybe = [&](bool& present, const char16_t* key, std::int32_t* target) {
        present = !Rarely(in, 8);
        if (present) tree.AddressKey(tree.root(), key, target);
    };
    maybe(hooks.has_total, u"Processing_Size", &hooks.total);
    maybe(hooks.has_processed, u"Processing_Ptr", &hooks.processed);
    maybe(hooks.has_stop, u"nCore!KillSignal", &hooks.stop);
    maybe(hooks.has_passes, u"Processing_Passes", &hooks.passes);
    if (hooks.has_stop && Rarely(in, 16)) hooks.stop = 1;
}

// The root keys a run reads besides the pins and hooks. Returns the limit.
inline std::int32_t AddRunKeys(TreeBuilder& tree, FuzzedDataProvider& in, std::int64_t pixels) {
    xml_node& root = tree.root();
    // Mostly a pass or two; to the skeleton, four passes or none sometimes.
    static constexpr std::int32_t kLimits[] = {1, 2, 3, 0, 4, -1, -2};
    std::int32_t limit = kLimits[in.ConsumeIntegralInRange<std::size_t>(0, std::size(kLimits) - 1)];
    // A large image runs a pass or two only: the limit is always there.
    const bool large = pixels > kMaxPixelsToSkeleton;
    if (large) limit = limit == 0 ? 1 : std::min(limit, 2);
    if (large) {
        tree.KeptIntKey(root, u"FilteringIterationsLimit", limit);
    } else if (!tree.IntKey(root, u"FilteringIterationsLimit", limit, false)) {
        limit = 0;
    }
    tree.IntKey(root, u"nCore!Enabled", in.ConsumeIntegralInRange<int>(0, 2), false);
    if (in.ConsumeBool()) {
        tree.IntKey(root, u"nCore!ExecutionSize", in.ConsumeIntegralInRange<std::int32_t>(-3, 40),
                    false);
    }
    if (in.ConsumeBool()) {
        tree.IntKey(root, u"nCore!Threads", in.ConsumeIntegralInRange<std::int32_t>(0, 5), false);
    }
    if (in.ConsumeBool()) {
        tree.IntKey(root, u"Thinning!PreserveTopology", in.ConsumeIntegralInRange<int>(0, 2),
                    false);
    }
    return limit;
}

inline std::string LastError() {
    const char* text = ImageFilter_LastError();
    if (text == nullptr) Fail("ImageFilter_LastError gave null");
    return text;
}

}  // namespace fuzz_host
