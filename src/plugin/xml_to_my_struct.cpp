// XmlToMyStruct: the settings tree of one call turned into the record that
// the call works on, or refused with the reason when its pins are missing,
// incomplete or describe memory the call cannot safely walk.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "image/geometry.h"
#include "plugin/image_filter.h"
#include "plugin/refusal.h"
#include "settings/utf8.h"
#include "thinning/rules.h"
#include "thinning_filter.h"

namespace FilterSpace {

namespace {

constexpr std::int32_t kInputPin = 0;
constexpr std::int32_t kNoOutputPin = 1;
constexpr std::int32_t kOutputPin = 2;

// The key that GetOneImageSetting's code names as missing.
std::string MissingKey(std::int32_t code) {
    static constexpr const char* kKeys[] = {"Width",       "Height",       "Stride",    "Packed",
                                            "Interleaved", "ChannelCount", "PixelSize", "Data"};
    if (code >= 10 && code <= 17) return kKeys[code - 10];
    return "?";
}

// An address key of the root, null when the key is absent.
template <typename T>
T* AddressKey(const xml_node& root, std::u16string_view key) {
    std::intptr_t address = 0;
    root.XmlGetChildIntPtrValueByName(key, address);
    return PointerFrom<T>(address);
}

// Where a signed 32-bit hook may live: std::atomic_ref's alignment for it.
constexpr std::size_t kHookAlignment = std::atomic_ref<std::int32_t>::required_alignment;

bool AlignedHook(const std::int32_t* hook) {
    return reinterpret_cast<std::uintptr_t>(hook) % kHookAlignment == 0;
}

std::int32_t IntKey(const xml_node& root, std::u16string_view key, std::int32_t absent) {
    std::int32_t value = absent;
    root.XmlGetChildValueByName(key, value);
    return value;
}

// The rule the tree asks for: "Thinning!Rule" names it (letter case
// ignored); without it "Thinning!PreserveTopology" nonzero asks for the
// topology rule, and neither key the filter's own. A name that no rule has,
// or a topology key that contradicts the rule's name, refuses the tree.
bool ReadRule(const xml_node& root, filtersettings& f, Refusal& refusal) {
    const bool preserve_topology = IntKey(root, u"" THINNING_KEY_PRESERVE_TOPOLOGY, 0) != 0;
    std::u16string name;
    if (!root.XmlGetChildValueByName(u"" THINNING_KEY_RULE, name)) {
        f.Rule = static_cast<std::int32_t>(preserve_topology ? RuleId::Topology : RuleId::Filter);
        return true;
    }
    const std::string text = ToUtf8(name);
    const RuleDescription* rule = RuleByName(text);
    if (rule == nullptr) {
        refusal.Refuse(
            u"Unknown thinning rule \"" + name + u"\"",
            "the key \"" THINNING_KEY_RULE "\" is \"" + text + "\"; the rules are " + RuleNames());
        return false;
    }
    if (preserve_topology && rule->id != RuleId::Topology) {
        refusal.Refuse(u"Thinning!PreserveTopology asks for another rule than Thinning!Rule",
                       "the key \"" THINNING_KEY_PRESERVE_TOPOLOGY
                       "\" is nonzero, which asks for the "
                       "\"topology\" rule, but \"" THINNING_KEY_RULE "\" is \"" +
                           text + "\"");
        return false;
    }
    f.Rule = static_cast<std::int32_t>(rule->id);
    return true;
}

}  // namespace

filtersettings* ImageFilter::XmlToMyStruct(const xml_node& fs, bool creating) {
    Refusal refusal;
    return XmlToMyStruct(fs, creating, refusal);
}

filtersettings* ImageFilter::XmlToMyStruct(const xml_node& fs, bool creating, Refusal& refusal) {
    xml_node* input_pin = nullptr;
    if (!fs.XmlGetChildByName(input_pin, u"" THINNING_KEY_INPUT_IMAGE)) {
        refusal.RefuseSilently("the settings tree has no \"InputImage0\" pin");
        return nullptr;
    }
    const auto refuse = [&](std::int32_t pin, const std::string& detail) {
        refusal.Refuse(UnusablePinMessage(pin, creating), detail);
        return nullptr;
    };
    // Held by a unique_ptr until the end: an invalid number throws out of
    // any of the reads below, and the record must not outlive that.
    auto record = std::make_unique<filtersettings>();
    filtersettings& f = *record;

    // "Packed" and "Interleaved" must be readable, but their values are not kept.
    std::int32_t packed = 0;
    std::int32_t interleaved = 0;
    if (const std::int32_t code =
            GetOneImageSetting(input_pin, f.Width, f.Height, f.StrideIn, packed, interleaved,
                               f.ChannelCountIn, f.PixelSizeIn, f.DataIn);
        code != 0) {
        return refuse(kInputPin, "the \"InputImage0\" pin has no \"" + MissingKey(code) + "\"");
    }
    if (const std::string why =
            WhyInputUnusable({f.Width, f.Height, f.StrideIn, f.PixelSizeIn, f.DataIn});
        !why.empty()) {
        return refuse(kInputPin, "the \"InputImage0\" pin " + why);
    }

    xml_node* output_pin = nullptr;
    if (!fs.XmlGetChildByName(output_pin, u"" THINNING_KEY_OUTPUT_IMAGE)) {
        if (!creating) {
            return refuse(kNoOutputPin, "the settings tree has no \"OutputImage0\" pin");
        }
        // Settings creation builds the output pin later; until then the
        // output repeats the input.
        output_pin = input_pin;
    }
    // The record keeps only the input's size; the output pin's own size is
    // read to make sure it holds the image.
    std::int32_t output_width = 0;
    std::int32_t output_height = 0;
    if (const std::int32_t code =
            GetOneImageSetting(output_pin, output_width, output_height, f.StrideOut, packed,
                               interleaved, f.ChannelCountOut, f.PixelSizeOut, f.DataOut);
        code != 0) {
        return refuse(kOutputPin, "the \"OutputImage0\" pin has no \"" + MissingKey(code) + "\"");
    }
    // An output pin that settings creation replaces by its own is never written.
    if (!creating || !NeedsOwnOutput(f)) {
        const PinGeometry output{output_width, output_height, f.StrideOut, f.PixelSizeOut,
                                 f.DataOut};
        if (const std::string why = WhyOutputCannotHold(output, f.Width, f.Height); !why.empty()) {
            return refuse(kOutputPin, "the \"OutputImage0\" pin " + why);
        }
    }

    // A "Mask" without "Data" leaves the mask null; GetMaskPtr says so.
    GetMaskPtr(&fs, f.Mask);

    f.Processing_Size = AddressKey<std::int32_t>(fs, u"" THINNING_KEY_PROCESSING_SIZE);
    f.Processing_Ptr = AddressKey<std::int32_t>(fs, u"" THINNING_KEY_PROCESSING_PTR);
    f.nCoreEnabled = IntKey(fs, u"" THINNING_KEY_NCORE_ENABLED, 0);
    f.nCoreKillSignal = AddressKey<std::int32_t>(fs, u"" THINNING_KEY_KILL_SIGNAL);
    f.nCoreExecutionSize = IntKey(fs, u"" THINNING_KEY_EXECUTION_SIZE, 1);
    f.FilteringIterationsLimit = IntKey(fs, u"" THINNING_KEY_ITERATIONS_LIMIT, 0);
    if (!ReadRule(fs, f, refusal)) return nullptr;
    f.Processing_Passes = AddressKey<std::int32_t>(fs, u"" THINNING_KEY_PROCESSING_PASSES);
    f.nCoreThreads = IntKey(fs, u"" THINNING_KEY_NCORE_THREADS, 0);
    // The hooks are read and written atomically, from several threads; an
    // address off the integer's alignment cannot be.
    const std::pair<const char*, const std::int32_t*> hooks[] = {
        {THINNING_KEY_PROCESSING_SIZE, f.Processing_Size},
        {THINNING_KEY_PROCESSING_PTR, f.Processing_Ptr},
        {THINNING_KEY_KILL_SIGNAL, f.nCoreKillSignal},
        {THINNING_KEY_PROCESSING_PASSES, f.Processing_Passes},
    };
    for (const auto& [key, hook] : hooks) {
        if (!AlignedHook(hook)) {
            refusal.RefuseSilently("the hook \"" + std::string(key) + "\" holds the address " +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(hook)) +
                                   ", which is not aligned to " + std::to_string(kHookAlignment) +
                                   " bytes");
            return nullptr;
        }
    }
    return record.release();
}

}  // namespace FilterSpace
