// Any bytes as a block for the host's own tree reader (host/host_tree.cpp),
// which thin uses on every tree the plug-in hands back. It may refuse a
// block, with TreeError only; what it reads must be what the plug-in's reader
// reads from the same bytes, must marshal back and read again to the same
// tree, and its number readers must agree with the plug-in's on every value.
//
// The first input byte picks how the block is framed: with the input's own
// four size bytes (so the header may lie about the length), or with a header
// the target writes (so the payload is exactly the rest of the input).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host_tree.h"
#include "settings/number_text.h"
#include "settings/utf8.h"
#include "settings/xml_node.h"

namespace {

namespace Host = thin;
using FilterSpace::xml_node;

bool SameTree(const Host::TreeNode& a, const Host::TreeNode& b) {
    if (a.name != b.name || a.attributes != b.attributes || a.value != b.value ||
        a.children.size() != b.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.children.size(); ++i) {
        if (!SameTree(a.children[i], b.children[i])) return false;
    }
    return true;
}

bool SameAsPlugin(const Host::TreeNode& host, const xml_node& plugin) {
    if (host.name != plugin.name || host.attributes != plugin.attributes ||
        host.value != plugin.value || host.children.size() != plugin.children.size()) {
        return false;
    }
    for (std::size_t i = 0; i < host.children.size(); ++i) {
        if (!SameAsPlugin(host.children[i], *plugin.children[i])) return false;
    }
    return true;
}

template <typename T, typename PluginParse>
std::optional<T> PluginReading(const std::u16string& text, PluginParse parse) {
    try {
        return parse(text);
    } catch (const FilterSpace::ParseError&) {
        return std::nullopt;
    }
}

// Both sides write numbers the other reads: one rule for what a number is.
void CheckNumbers(const Host::TreeNode& node) {
    if (Host::ParseInt32(node.value) !=
        PluginReading<std::int32_t>(node.value, FilterSpace::ParseInt32))
        std::abort();
    if (Host::ParseAddress(node.value) !=
        PluginReading<std::intptr_t>(node.value, FilterSpace::ParseAddress))
        std::abort();
    for (const Host::TreeNode& child : node.children) CheckNumbers(child);
}

// A pin read from any node either gives its numbers or says which key failed.
void CheckPinReads(const Host::TreeNode& root) {
    for (const Host::TreeNode& child : root.children) {
        try {
            const Host::PinGeometry pin = Host::ReadPin(child);
            if (pin.width != *Host::ParseInt32(child.Find(u"Width")->value)) std::abort();
        } catch (const Host::TreeError& error) {
            if (std::strlen(error.what()) == 0) std::abort();
        }
    }
}

bool HasLoneSurrogate(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            return true;
        }
    }
    return false;
}

// Names and values reach thin's messages as UTF-8: well-formed text comes
// back unchanged from a decoder.
void CheckUtf8(const Host::TreeNode& node) {
    for (const std::u16string* text : {&node.name, &node.attributes, &node.value}) {
        if (!HasLoneSurrogate(*text) && FilterSpace::FromUtf8(Host::ToUtf8(*text)) != *text)
            std::abort();
    }
    for (const Host::TreeNode& child : node.children) CheckUtf8(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const bool own_header = (data[0] & 1) != 0;
    std::vector<std::uint8_t> block;
    if (own_header) {
        block.assign(data + 1, data + size);
    } else {
        const auto payload = static_cast<std::uint32_t>(size - 1);
        for (int i = 0; i < 4; ++i) block.push_back(static_cast<std::uint8_t>(payload >> (8 * i)));
        block.insert(block.end(), data + 1, data + size);
    }

    Host::TreeNode tree;
    try {
        tree = Host::Demarshal(std::span<const std::uint8_t>(block.data(), block.size()));
    } catch (const Host::TreeError&) {
        return 0;
    }

    // A block the host reads whole, the plug-in reads the same way.
    const xml_node plugin(block.data());
    if (!SameAsPlugin(tree, plugin)) std::abort();

    // Written again, it reads back to the same tree, through either reader
    // of a block in host memory, and gives the same bytes once more.
    const std::vector<std::uint8_t> again = Host::Marshal(tree);
    const Host::TreeNode back = Host::DemarshalOwnedBlock(again.data());
    if (!SameTree(tree, back)) std::abort();
    if (Host::Marshal(back) != again) std::abort();
    const FilterSpace::MarshalledBlock plugin_again(plugin.XML_Tree_Marshal());
    std::uint32_t plugin_payload = 0;
    for (int i = 0; i < 4; ++i) plugin_payload |= std::uint32_t{plugin_again.get()[i]} << (8 * i);
    if (plugin_payload + 4 != again.size()) std::abort();
    if (std::memcmp(plugin_again.get(), again.data(), again.size()) != 0) std::abort();

    CheckNumbers(tree);
    CheckPinReads(tree);
    CheckUtf8(tree);
    return 0;
}
