#pragma once
// The host's own settings tree: just enough to build the trees a host sends
// to the plug-in, read the trees it sends back, and convert both to and from
// the marshalled byte block that crosses the boundary. The host never links
// the plug-in's code, so it carries this small copy of the wire format.
//
// Block: int32 payload size S (little-endian), then S bytes holding the root's
// node record. Node record: name, attributes and value, each an int32 count
// of UTF-16 code units followed by the units (2 bytes each, little-endian),
// then an int32 child count and the children's records in order.

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace thin {

// A tree that cannot be read, or a value that is not the number it should be.
class TreeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct TreeNode {
    std::u16string name;
    std::u16string attributes;
    std::u16string value;
    std::vector<TreeNode> children;

    TreeNode() = default;
    TreeNode(std::u16string_view n, std::u16string_view v) : name(n), value(v) {}

    // First child whose name matches `tag` ignoring ASCII letter case, or null.
    TreeNode* Find(std::u16string_view tag);
    const TreeNode* Find(std::u16string_view tag) const;
    // Appends a child and returns it.
    TreeNode& Add(std::u16string_view tag, std::u16string_view value = u"");
    // Sets the first matching child's value, appending the child when absent.
    TreeNode& Set(std::u16string_view tag, std::u16string_view value);
    TreeNode& SetInt(std::u16string_view tag, std::int32_t value);
    TreeNode& SetAddress(std::u16string_view tag, const void* address);
    // Removes the first matching child; false when there is none.
    bool Remove(std::u16string_view tag);
};

// Numbers as text: signed decimal, optional surrounding white space and sign.
std::u16string FormatInt(std::int64_t value);
std::optional<std::int32_t> ParseInt32(std::u16string_view text);
// Addresses travel as the signed decimal of their pointer-width bit pattern.
std::optional<std::intptr_t> ParseAddress(std::u16string_view text);

// The value of `tag` under `node` as a number; throws TreeError naming the key
// when the child is missing or its text is not a number.
std::int32_t RequireInt(const TreeNode& node, std::u16string_view tag);
std::intptr_t RequireAddress(const TreeNode& node, std::u16string_view tag);

std::vector<std::uint8_t> Marshal(const TreeNode& root);
// Reads a whole block whose bytes are all in `block`; throws TreeError when
// the block is shorter than its header says or its records do not fit.
TreeNode Demarshal(std::span<const std::uint8_t> block);
// Reads a block handed over by the plug-in: the first four bytes give its size.
TreeNode DemarshalOwnedBlock(const std::uint8_t* block);

// An image pin as the plug-in expects it: one channel of one bit per pixel.
struct PinGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    const void* data = nullptr;
};
TreeNode MakeBitImagePin(std::u16string_view pin_name, const PinGeometry& pin);
// Reads width, height, stride and data of a pin; throws TreeError naming the key.
PinGeometry ReadPin(const TreeNode& pin);

std::string ToUtf8(std::u16string_view text);

}  // namespace thin
