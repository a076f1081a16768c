// XmlToMyStruct: the settings tree of one call turned into the record that
// the call works on.

#include <memory>
#include <string>

#include "plugin/image_filter.h"
#include "ui/ui.h"

namespace FilterSpace {

namespace {

// "XmlToMyStruct - <step> - True" when creating settings, "... - False" in
// a run: the step says which pin (0 input, 2 output) or that the output pin
// is missing (1).
std::u16string FailureText(char16_t step, bool creating) {
    std::u16string text = u"XmlToMyStruct - ";
    text += step;
    text += creating ? u" - True" : u" - False";
    return text;
}

// An address key of the root, null when the key is absent.
template <typename T>
T* AddressKey(const xml_node& root, std::u16string_view key) {
    std::intptr_t address = 0;
    root.XmlGetChildIntPtrValueByName(key, address);
    return PointerFrom<T>(address);
}

std::int32_t IntKey(const xml_node& root, std::u16string_view key, std::int32_t absent) {
    std::int32_t value = absent;
    root.XmlGetChildValueByName(key, value);
    return value;
}

}  // namespace

filtersettings* ImageFilter::XmlToMyStruct(const xml_node& fs, bool creating) {
    xml_node* input_pin = nullptr;
    if (!fs.XmlGetChildByName(input_pin, u"InputImage0")) {
        return nullptr;
    }
    // Held by a unique_ptr until the end: an invalid number throws out of
    // any of the reads below, and the record must not outlive that.
    auto record = std::make_unique<filtersettings>();
    filtersettings& f = *record;

    // "Packed" and "Interleaved" must be readable, but their values are not kept.
    std::int32_t packed = 0;
    std::int32_t interleaved = 0;
    if (GetOneImageSetting(input_pin, f.Width, f.Height, f.StrideIn, packed, interleaved,
                           f.ChannelCountIn, f.PixelSizeIn, f.DataIn) != 0) {
        ui::ShowMessage(FailureText(u'0', creating));
        return nullptr;
    }

    xml_node* output_pin = nullptr;
    if (!fs.XmlGetChildByName(output_pin, u"OutputImage0")) {
        if (!creating) {
            ui::ShowMessage(FailureText(u'1', creating));
            return nullptr;
        }
        // Settings creation builds the output pin later; until then the
        // output repeats the input.
        output_pin = input_pin;
    }
    // The output always has the input's size: its "Width" and "Height" must
    // be readable, but they land in a scratch value.
    std::int32_t output_size = 0;
    if (GetOneImageSetting(output_pin, output_size, output_size, f.StrideOut, packed, interleaved,
                           f.ChannelCountOut, f.PixelSizeOut, f.DataOut) != 0) {
        ui::ShowMessage(FailureText(u'2', creating));
        return nullptr;
    }

    // A "Mask" without "Data" leaves the mask null; GetMaskPtr says so.
    GetMaskPtr(&fs, f.Mask);

    f.Processing_Size = AddressKey<std::int32_t>(fs, u"Processing_Size");
    f.Processing_Ptr = AddressKey<std::int32_t>(fs, u"Processing_Ptr");
    f.nCoreEnabled = IntKey(fs, u"nCore!Enabled", 0);
    f.nCoreKillSignal = AddressKey<std::int32_t>(fs, u"nCore!KillSignal");
    f.nCoreExecutionSize = IntKey(fs, u"nCore!ExecutionSize", 1);
    f.FilteringIterationsLimit = IntKey(fs, u"FilteringIterationsLimit", 0);
    return record.release();
}

}  // namespace FilterSpace
