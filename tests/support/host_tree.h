#pragma once
// Settings trees built the way a host builds them: image pins with all ten
// keys, the run-time hooks as addresses of the host's own integers, then
// marshalled into the block the host hands to the plug-in.
//
//     host_tree::HostImage in(100, 80), out(100, 80);
//     host_tree::Hooks hooks;                       // the host's three integers
//     host_tree::HostTree tree;
//     tree.AddPin(u"InputImage0", in.Pin());
//     tree.AddPin(u"OutputImage0", out.Pin());
//     tree.SetHooks(hooks, /*ncore_enabled=*/1);
//     tree.SetInt(u"FilteringIterationsLimit", 0);
//     auto block = tree.Marshal();                  // give block.get() to the plug-in

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "settings/number_text.h"
#include "settings/xml_node.h"

namespace host_tree {

// How a host describes one image; every number goes into the tree as it stands.
struct PinFields {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::int32_t pixel_size = 1;
    std::int32_t channel_count = 1;
    std::int32_t packed = 1;
    std::int32_t interleaved = 1;
    const void* data = nullptr;
};

// A one-bit image in host memory, all background unless drawn on.
struct HostImage {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    std::vector<std::uint8_t> bytes;

    HostImage() = default;
    HostImage(std::int32_t w, std::int32_t h, std::int32_t s = -1)
        : width(w), height(h), stride(s < 0 ? (w + 7) / 8 : s),
          bytes(static_cast<std::size_t>(stride) * static_cast<std::size_t>(h), 0xFF) {}

    PinFields Pin() const {
        PinFields p;
        p.width = width;
        p.height = height;
        p.stride = stride;
        p.data = bytes.empty() ? nullptr : bytes.data();
        return p;
    }
    std::uint8_t* data() { return bytes.data(); }
};

// Random bytes everywhere, padding included: about `object_share` of the
// bits are object (0) bits.
inline void FillRandom(HostImage& image, std::uint32_t seed, double object_share = 0.5) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution object(object_share);
    for (std::uint8_t& byte : image.bytes) {
        std::uint8_t b = 0;
        for (int bit = 0; bit < 8; ++bit) b = static_cast<std::uint8_t>((b << 1) | (object(rng) ? 0 : 1));
        byte = b;
    }
}

// The host's three hook integers.
struct Hooks {
    std::int32_t total = -7;
    std::int32_t processed = -7;
    std::int32_t stop = 0;
};

class HostTree {
public:
    HostTree() : root_(nullptr, u"FilterSettings", u"", u"") {}

    FilterSpace::xml_node& root() { return root_; }

    FilterSpace::xml_node& AddPin(std::u16string_view name, const PinFields& p) {
        FilterSpace::xml_node& pin = *root_.XmlAddTag(name);
        Set(pin, u"PinName", name == u"InputImage0" ? u"Input" : u"Output");
        Set(pin, u"Width", p.width);
        Set(pin, u"Height", p.height);
        Set(pin, u"Stride", p.stride);
        Set(pin, u"Packed", p.packed);
        Set(pin, u"Interleaved", p.interleaved);
        Set(pin, u"ChannelCount", p.channel_count);
        Set(pin, u"PixelSize", p.pixel_size);
        SetAddress(pin, u"Data", p.data);
        FilterSpace::xml_node& bits = *pin.XmlAddTag(u"ChannelsBitAllocation");
        Set(bits, u"Channel0", p.pixel_size);
        return pin;
    }

    // The addresses of the host's counters and stop flag, and the multi-core switch.
    void SetHooks(Hooks& hooks, std::int32_t ncore_enabled) {
        SetAddress(root_, u"Processing_Size", &hooks.total);
        SetAddress(root_, u"Processing_Ptr", &hooks.processed);
        SetAddress(root_, u"nCore!KillSignal", &hooks.stop);
        Set(root_, u"nCore!Enabled", ncore_enabled);
    }

    void SetInt(std::u16string_view key, std::int32_t value) { Set(root_, key, value); }
    void SetAddress(std::u16string_view key, const void* address) { SetAddress(root_, key, address); }
    void Remove(std::u16string_view key) { root_.XmlRemoveChildByName(key); }

    FilterSpace::MarshalledBlock Marshal() const { return FilterSpace::MarshalledBlock(root_.XML_Tree_Marshal()); }

    static void Set(FilterSpace::xml_node& node, std::u16string_view key, std::u16string_view value) {
        node.XmlSetChildValueByName(key, value, false);
    }
    static void Set(FilterSpace::xml_node& node, std::u16string_view key, std::int32_t value) {
        Set(node, key, FilterSpace::FormatInt32(value));
    }
    static void SetAddress(FilterSpace::xml_node& node, std::u16string_view key, const void* address) {
        Set(node, key, FilterSpace::FormatAddress(FilterSpace::AddressOf(address)));
    }

private:
    FilterSpace::xml_node root_;
};

}  // namespace host_tree
