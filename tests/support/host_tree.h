#pragma once
// Settings trees built the way a host builds them, with thin's own tree code
// (host/host_tree.h): image pins with all ten keys, the run-time hooks as
// addresses of the host's own integers, then marshalled into the block the
// host hands to the plug-in.
//
//     host_tree::HostImage in(100, 80), out(100, 80);
//     host_tree::Hooks hooks;                       // the host's three integers
//     host_tree::HostTree tree;
//     tree.AddPin(u"InputImage0", in.Pin());
//     tree.AddPin(u"OutputImage0", out.Pin());
//     tree.SetHooks(hooks, /*ncore_enabled=*/1);
//     tree.SetInt(u"FilteringIterationsLimit", 0);
//     auto block = tree.Marshal();                  // give block.get() to the plug-in

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// thin's host_tree.h, not this file: angle brackets skip this folder.
#include <host_tree.h>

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
        : width(w),
          height(h),
          stride(s < 0 ? (w + 7) / 8 : s),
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
        for (int bit = 0; bit < 8; ++bit)
            b = static_cast<std::uint8_t>((b << 1) | (object(rng) ? 0 : 1));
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
    HostTree() : root_(u"FilterSettings", u"") {}

    thin::TreeNode& root() { return root_; }
    const thin::TreeNode& root() const { return root_; }

    thin::TreeNode& AddPin(std::u16string_view name, const PinFields& p) {
        thin::TreeNode& pin = root_.Add(name);
        pin.Set(u"PinName", name == u"InputImage0" ? u"Input" : u"Output");
        pin.SetInt(u"Width", p.width);
        pin.SetInt(u"Height", p.height);
        pin.SetInt(u"Stride", p.stride);
        pin.SetInt(u"Packed", p.packed);
        pin.SetInt(u"Interleaved", p.interleaved);
        pin.SetInt(u"ChannelCount", p.channel_count);
        pin.SetInt(u"PixelSize", p.pixel_size);
        pin.SetAddress(u"Data", p.data);
        pin.Add(u"ChannelsBitAllocation").SetInt(u"Channel0", p.pixel_size);
        return pin;
    }

    // The addresses of the host's counters and stop flag, and the multi-core switch.
    void SetHooks(Hooks& hooks, std::int32_t ncore_enabled) {
        root_.SetAddress(u"Processing_Size", &hooks.total);
        root_.SetAddress(u"Processing_Ptr", &hooks.processed);
        root_.SetAddress(u"nCore!KillSignal", &hooks.stop);
        root_.SetInt(u"nCore!Enabled", ncore_enabled);
    }

    void SetInt(std::u16string_view key, std::int32_t value) { root_.SetInt(key, value); }
    void SetText(std::u16string_view key, std::u16string_view value) { root_.Set(key, value); }
    void SetAddress(std::u16string_view key, const void* address) {
        root_.SetAddress(key, address);
    }
    void Remove(std::u16string_view key) { root_.Remove(key); }

    // The block as the host hands it over, marshalled by thin's own tree code.
    FilterSpace::MarshalledBlock Marshal() const {
        const std::vector<std::uint8_t> bytes = thin::Marshal(root_);
        auto block = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), block.get());
        return block;
    }

  private:
    thin::TreeNode root_;
};

}  // namespace host_tree
