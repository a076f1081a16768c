// Image pins: the settings-tree nodes that describe an image to the host or
// to the filter (size, stride, layout and the address of the pixels).

#include <memory>
#include <string>

#include "image/pins.h"
#include "settings/number_text.h"
#include "settings/xml_node.h"
#include "thinning_filter.h"

namespace FilterSpace {

namespace {

// The new node is owned by the parent's child list and gets the parent as its back link. Nothing
// looks for a child of the same name, so callers clear the list or search it first to avoid
// duplicates. The parent must not be null.
void AppendChild(xml_node* parent, std::u16string name, std::u16string value) {
    parent->children.push_back(
        std::make_unique<xml_node>(parent, std::move(name), std::u16string{}, std::move(value)));
}

std::u16string ChannelKey(std::int32_t channel) {
    return u"Channel" + FormatInt32(channel);
}

}  // namespace

// Walks a table of the seven integer keys, then reads the address on its own because it needs a
// pointer-sized value. The return code tells the caller how far the reading got: 12 means Width
// and Height were written while Stride and everything after it kept their old values.
std::int32_t ImagePins::GetOneImageSetting(const xml_node* fs, std::int32_t& Width,
                                           std::int32_t& Height, std::int32_t& Stride,
                                           std::int32_t& Packed, std::int32_t& Interleaved,
                                           std::int32_t& ChannelCount, std::int32_t& PixelSize,
                                           std::uint8_t*& Data) {
    if (fs == nullptr) {
        return 1;
    }
    // Read one key after the other and write each result at once: a caller
    // that passes one variable for several parameters sees the later key win,
    // and on a missing key the earlier results are already in place.
    struct IntKey {
        const char16_t* name;
        std::int32_t* target;
        std::int32_t missing_code;
    };
    // The order of the rows is the order of reading, and each row carries the code returned when
    // its key is missing, so moving a row changes which outputs are filled on failure.
    const IntKey keys[] = {
        {u"" THINNING_KEY_WIDTH, &Width, 10},
        {u"" THINNING_KEY_HEIGHT, &Height, 11},
        {u"" THINNING_KEY_STRIDE, &Stride, 12},
        {u"" THINNING_KEY_PACKED, &Packed, 13},
        {u"" THINNING_KEY_INTERLEAVED, &Interleaved, 14},
        {u"" THINNING_KEY_CHANNEL_COUNT, &ChannelCount, 15},
        {u"" THINNING_KEY_PIXEL_SIZE, &PixelSize, 16},
    };
    for (const IntKey& key : keys) {
        if (!fs->XmlGetChildValueByName(key.name, *key.target)) {
            return key.missing_code;
        }
    }
    // The address goes into a local first, so Data keeps its old value when the key is missing.
    std::intptr_t address = 0;
    if (!fs->XmlGetChildIntPtrValueByName(u"" THINNING_KEY_DATA, address)) {
        return 17;
    }
    Data = PointerFrom<std::uint8_t>(address);
    return 0;
}

void ImagePins::CreateImageSetting(xml_node* fs, const std::u16string& pin_name, std::int32_t Width,
                                   std::int32_t Height, std::int32_t Stride, std::int32_t Packed,
                                   std::int32_t Interleaved, std::int32_t ChannelCount,
                                   std::int32_t PixelSize, const std::uint8_t* Data) {
    if (fs == nullptr) {
        return;
    }
    // Destroys the old children, so pointers to them held elsewhere become invalid. Channel
    // entries added by SetChannelsBitAllocation go too, which is why that call has to come after
    // this one.
    fs->children.clear();
    AppendChild(fs, u"" THINNING_KEY_PIN_NAME, pin_name);
    AppendChild(fs, u"" THINNING_KEY_WIDTH, FormatInt32(Width));
    AppendChild(fs, u"" THINNING_KEY_HEIGHT, FormatInt32(Height));
    AppendChild(fs, u"" THINNING_KEY_STRIDE, FormatInt32(Stride));
    AppendChild(fs, u"" THINNING_KEY_PACKED, FormatInt32(Packed));
    AppendChild(fs, u"" THINNING_KEY_INTERLEAVED, FormatInt32(Interleaved));
    AppendChild(fs, u"" THINNING_KEY_CHANNEL_COUNT, FormatInt32(ChannelCount));
    AppendChild(fs, u"" THINNING_KEY_PIXEL_SIZE, FormatInt32(PixelSize));
    // Only the address is stored, as text; the node does not own the pixels, so the buffer must
    // live as long as anyone reads the pin.
    AppendChild(fs, u"" THINNING_KEY_DATA, FormatAddress(AddressOf(Data)));
    AppendChild(fs, u"" THINNING_KEY_CHANNELS_BIT_ALLOCATION, u"");
}

// Looks the channel's key up among the direct children of fs and overwrites its value, or appends
// a new child when there is none. Setting channel 2 twice therefore leaves one Channel2 entry with
// the later value.
void ImagePins::SetChannelsBitAllocation(xml_node* fs, std::int32_t Channel,
                                         std::int32_t BitAllocation) {
    if (fs == nullptr) {
        return;
    }
    const std::u16string key = ChannelKey(Channel);
    xml_node* existing = nullptr;
    if (fs->XmlGetChildByName(existing, key)) {
        existing->value = FormatInt32(BitAllocation);
    } else {
        AppendChild(fs, key, FormatInt32(BitAllocation));
    }
}

// Having no mask is a valid answer: without a mask node the result is true and the pointer null.
// False means that fs is null, which leaves the pointer untouched, or that the mask node has no
// address, which sets it to null. Callers need both the result and the pointer.
bool ImagePins::GetMaskPtr(const xml_node* fs, std::uint8_t*& mask) {
    if (fs == nullptr) {
        return false;
    }
    xml_node* mask_node = nullptr;
    if (!fs->XmlGetChildByName(mask_node, u"" THINNING_KEY_MASK)) {
        mask = nullptr;
        return true;
    }
    std::intptr_t address = 0;
    if (!mask_node->XmlGetChildIntPtrValueByName(u"" THINNING_KEY_DATA, address)) {
        mask = nullptr;
        return false;
    }
    mask = PointerFrom<std::uint8_t>(address);
    return true;
}

// Takes the node that holds the output pin, not the pin itself, and edits the pin's stride and
// address in place. A missing pin or stride ends the call with nothing changed, and the caller is
// not told.
void ImagePins::UpdateDestinationPointer(xml_node* filtersetting, std::int32_t stride,
                                         const std::uint8_t* data) {
    if (filtersetting == nullptr) {
        return;
    }
    xml_node* pin = nullptr;
    if (!filtersetting->XmlGetChildByName(pin, u"" THINNING_KEY_OUTPUT_IMAGE)) {
        return;
    }
    xml_node* stride_node = nullptr;
    if (!pin->XmlGetChildByName(stride_node, u"" THINNING_KEY_STRIDE)) {
        return;
    }
    stride_node->value = FormatInt32(stride);
    // The stride stays rewritten even when the pin turns out to have no address.
    xml_node* data_node = nullptr;
    // The address node is looked up as a sibling of the stride node, through its parent link, so
    // that link is tested before it is followed.
    if (stride_node->parent == nullptr ||
        !stride_node->parent->XmlGetChildByName(data_node, u"" THINNING_KEY_DATA)) {
        return;
    }
    data_node->XmlSetIntPtrValue(AddressOf(data));
}

}  // namespace FilterSpace
