// CreateFilterSettings: the host's tree completed for a run. The user picks
// the iteration limit in the settings dialog (unless the call is silent), the
// tree gets an output pin with a buffer of its own when it has no separate
// output image, and the limit is written back.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "image/geometry.h"
#include "plugin/image_filter.h"
#include "plugin/refusal.h"
#include "settings/text.h"
#include "settings/utf8.h"
#include "settings/xml_node.h"
#include "thinning_filter.h"
#include "ui/gui.h"
#include "ui/ui.h"

namespace FilterSpace {

namespace {

// One four-byte entry per value of a one-bit pixel: black for 0, white for 1.
constexpr std::array<std::uint8_t, 8> kOneBitColorMap = {0, 0, 0, 0, 255, 255, 255, 0};

using OutputBuffer = std::unique_ptr<std::uint8_t[]>;

// Replaces the tree's "OutputImage0" by a one-bit pin of the input's size and
// stride over a new buffer, and returns that buffer.
OutputBuffer ReplaceOutputPin(xml_node& root, const filtersettings& f) {
    root.XmlRemoveChildByName(u"" THINNING_KEY_OUTPUT_IMAGE);
    // The geometry check bounds Height x StrideIn by the int32 range.
    const auto bytes = static_cast<std::size_t>(static_cast<std::int64_t>(f.Height) * f.StrideIn);
    OutputBuffer buffer(new std::uint8_t[bytes]);

    xml_node* pin = root.XmlAddTag(u"" THINNING_KEY_OUTPUT_IMAGE);
    ImageFilter::CreateImageSetting(pin, u"Output", f.Width, f.Height, f.StrideIn, 1, 1, 1, 1,
                                    buffer.get());
    xml_node* channels = nullptr;
    if (pin->XmlGetChildByName(channels, u"" THINNING_KEY_CHANNELS_BIT_ALLOCATION)) {
        ImageFilter::SetChannelsBitAllocation(channels, 0, 1);
        const std::string color_map =
            base64(kOneBitColorMap.data(), static_cast<std::int32_t>(kOneBitColorMap.size()));
        channels->XmlSetChildValueByName(u"" THINNING_KEY_COLOR_MAP, stringToString(color_map),
                                         false);
    }
    return buffer;
}

// Lets the user pick the limit. false: no settings (cancelled, or no GUI).
bool AskUser(filtersettings& f, std::string& why_none) {
    std::string why_no_gui;
    const std::optional<bool> applied = ui::RunSettingsDialog(&f, why_no_gui);
    if (applied.has_value()) {
        return *applied;  // a cancel needs no reason
    }
    why_none = "the settings dialog cannot be opened (" + why_no_gui +
               "), so the settings count as cancelled";
    ui::WriteConsoleMessage(ImageFilter::GetFilterName() + u": " + FromUtf8(why_none));
    return false;
}

}  // namespace

std::uint8_t* ImageFilter::CreateFilterSettings(const std::uint8_t* fs, bool silent,
                                                std::string& why_none) {
    why_none.clear();
    if (fs == nullptr) {
        why_none = "no settings tree was passed";
        return nullptr;
    }
    xml_node root(fs);
    // A silent call is made where nobody may be there to close a window.
    Refusal refusal(silent ? ui::MessageWindow::None : ui::MessageWindow::Any);
    const std::unique_ptr<filtersettings> record(XmlToMyStruct(root, true, refusal));
    if (!record) {
        why_none = refusal.Reason();
        return nullptr;
    }
    filtersettings& f = *record;

    if (!silent && !AskUser(f, why_none)) {
        return nullptr;
    }

    OutputBuffer output;
    if (NeedsOwnOutput(f)) {
        output = ReplaceOutputPin(root, f);
    }
    root.XmlSetChildValueByName(u"" THINNING_KEY_ITERATIONS_LIMIT, f.FilteringIterationsLimit);

    MarshalledBlock block(root.XML_Tree_Marshal());
    // From here on both belong to the host.
    static_cast<void>(output.release());
    return block.release();
}

std::uint8_t* ImageFilter::CreateFilterSettings(const std::uint8_t* fs, bool silent) {
    std::string why_none;
    return CreateFilterSettings(fs, silent, why_none);
}

}  // namespace FilterSpace
