#pragma once
// The settings tree: named nodes with an attribute text, a value text and an
// ordered list of owned children, and its marshalled byte-block form, the wire
// format between host and plug-in.
//
// Lookups match names case-insensitively (upper-cased code unit by code unit
// with the global C++ locale) and take the first match in child order.
// Integer getters and setters use the one number rule of number_text.h.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "settings/number_text.h"

namespace FilterSpace {

class xml_node {
  public:
    xml_node* parent = nullptr;  // not owning; null for a root
    std::u16string name;
    std::u16string attributes;  // raw attribute text, never parsed
    std::u16string value;
    std::vector<std::unique_ptr<xml_node>> children;

    // The node is not appended to _parent's children; that is the caller's step.
    xml_node(xml_node* _parent, std::u16string _name, std::u16string _attrs, std::u16string _value);
    // A root built from the marshalled block at `marshalled`, as XML_Tree_DeMarshal does.
    explicit xml_node(const std::uint8_t* marshalled);
    // Releases the whole subtree without recursion, so any depth is safe.
    ~xml_node();

    xml_node(const xml_node&) = delete;
    xml_node& operator=(const xml_node&) = delete;

    // --- queries ------------------------------------------------------------
    bool XmlIsChildExist(std::u16string_view tag) const;
    bool XmlGetChildByName(xml_node*& node, std::u16string_view tag) const;
    bool XmlGetChildValueByName(std::u16string_view tag, std::u16string& value) const;
    // Throws ParseError on invalid text; `value` is then unchanged.
    bool XmlGetChildValueByName(std::u16string_view tag, std::int32_t& value) const;
    // The address form of the above (pointer-width decimal text). Throws ParseError.
    bool XmlGetChildIntPtrValueByName(std::u16string_view tag, std::intptr_t& value) const;
    std::u16string XmlGetChildStringValueByName(std::u16string_view tag) const;
    // Own value as a number; invalid text gives false and leaves the target unchanged.
    bool XmlGetIntValue(std::int32_t& ivalue) const;
    bool XmlGetIntPtrValue(std::intptr_t& ip) const;

    // --- updates ------------------------------------------------------------
    void XmlSetIntValue(const std::int32_t& ivalue);
    void XmlSetIntPtrValue(std::intptr_t ip);
    // Always appends; returns the new child.
    xml_node* XmlAddTag(std::u16string_view tag);
    void XmlRemoveChildByName(std::u16string_view tag);
    // keepprevious true: set only when no child matches.
    void XmlSetChildValueByName(std::u16string_view tag, std::u16string_view value,
                                bool keepprevious);
    void XmlSetChildValueByName(std::u16string_view tag, std::int32_t value, bool keepprevious);
    void XmlSetChildValueByName(std::u16string_view tag, std::int32_t value);

    // --- marshalled form ----------------------------------------------------
    // Payload size of this subtree's record (header excluded). Throws
    // std::length_error when the record would not fit a signed 32-bit size.
    std::int32_t DangerousGetSize() const;
    // A new block (new std::uint8_t[]) of S + 4 bytes; the caller owns it.
    std::uint8_t* XML_Tree_Marshal() const;
    // Replaces this node's content by the tree in the block. Reads at most the
    // S + 4 bytes the block declares, however the block lies: the read ends
    // cleanly, keeping what it has read, when fewer than 4 unread bytes remain
    // for a length or a child count, or fewer than 16 for another child.
    // A null `source` throws std::invalid_argument and changes nothing.
    void XML_Tree_DeMarshal(const std::uint8_t* source);
    void XML_Tree_MarshalHelper(std::uint8_t*& target) const;
    void XML_Tree_DeMarshalHelper(const std::uint8_t*& source, std::int32_t& size);

  private:
    static void XML_Tree_MarshalInt(std::uint8_t*& target, std::int32_t i);
    static std::int32_t XML_Tree_DeMarshalInt(const std::uint8_t*& source, std::int32_t& size);
    static void XML_Tree_MarshalString(std::uint8_t*& target, const std::u16string& s);
    static std::u16string XML_Tree_DeMarshalString(const std::uint8_t*& source, std::int32_t& size);
};

// Owning handle for a block the plug-in made with new std::uint8_t[].
using MarshalledBlock = std::unique_ptr<std::uint8_t[]>;

}  // namespace FilterSpace
