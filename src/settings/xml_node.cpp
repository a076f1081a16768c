#include "settings/xml_node.h"

#include <bit>
#include <cstring>
#include <limits>
#include <locale>
#include <stdexcept>
#include <utility>

#include "settings/utf8.h"

namespace FilterSpace {
namespace {

// Every node record holds at least its three string lengths and its child
// count: 16 bytes.
constexpr std::int32_t kMinRecordSize = 16;
constexpr std::int32_t kIntSize = 4;

// Case-insensitive name comparison. Each UTF-16 code unit is upper-cased on
// its own by the wide-character ctype facet of the global C++ locale
// (char16_t has no ctype facet of its own in libstdc++; wchar_t holds every
// code unit). Surrogate halves map to themselves, so characters outside the
// Basic Multilingual Plane compare exactly.
class NameMatcher {
  public:
    explicit NameMatcher(std::u16string_view tag)
        : locale_(), ctype_(std::use_facet<std::ctype<wchar_t>>(locale_)), tag_(tag) {}

    bool Matches(const std::u16string& name) const {
        if (name.size() != tag_.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i) {
            if (name[i] != tag_[i] && Upper(name[i]) != Upper(tag_[i])) return false;
        }
        return true;
    }

  private:
    char16_t Upper(char16_t unit) const {
        const wchar_t upper = ctype_.toupper(static_cast<wchar_t>(unit));
        // A mapping that leaves the 16-bit range cannot stand for one code unit.
        if (static_cast<std::uint32_t>(upper) > 0xFFFF) return unit;
        return static_cast<char16_t>(upper);
    }

    std::locale locale_;
    const std::ctype<wchar_t>& ctype_;
    std::u16string_view tag_;
};

// Index of the first child whose name matches `tag`, or -1.
std::ptrdiff_t FindChild(const std::vector<std::unique_ptr<xml_node>>& children,
                         std::u16string_view tag) {
    const NameMatcher matcher(tag);
    for (std::size_t i = 0; i < children.size(); ++i) {
        if (matcher.Matches(children[i]->name)) return static_cast<std::ptrdiff_t>(i);
    }
    return -1;
}

std::int64_t OwnRecordSize(const xml_node& node) {
    return kMinRecordSize + 2 * (static_cast<std::int64_t>(node.name.size()) +
                                 static_cast<std::int64_t>(node.attributes.size()) +
                                 static_cast<std::int64_t>(node.value.size()));
}

std::int32_t ReadLittleEndian32(const std::uint8_t* p) {
    const std::uint32_t u =
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    return static_cast<std::int32_t>(u);
}

void WriteLittleEndian32(std::uint8_t* p, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

// The string primitive's rule, reading straight into `out`: a length that
// does not fit the unread bytes gives the empty string and leaves nothing
// unread; a zero or negative length gives the empty string and leaves the
// unread count as it is. The byte count is formed in 64 bits, so a length near
// 2^31 cannot wrap around into a small number. At least 4 bytes are unread.
void ReadStringInto(const std::uint8_t*& source, std::int32_t& size, std::u16string& out) {
    const std::int32_t length = ReadLittleEndian32(source);
    source += kIntSize;
    size -= kIntSize;
    out.clear();
    if (length <= 0) return;
    const std::int64_t bytes = 2 * static_cast<std::int64_t>(length);
    if (bytes > size) {
        size = 0;
        return;
    }
    out.resize(static_cast<std::size_t>(length));
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), source, static_cast<std::size_t>(bytes));
    } else {
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<char16_t>(source[2 * i] | (source[2 * i + 1] << 8));
        }
    }
    source += bytes;
    size -= static_cast<std::int32_t>(bytes);
}

}  // namespace

// --- construction and release ----------------------------------------------

xml_node::xml_node(xml_node* _parent, std::u16string _name, std::u16string _attrs,
                   std::u16string _value)
    : parent(_parent),
      name(std::move(_name)),
      attributes(std::move(_attrs)),
      value(std::move(_value)) {}

xml_node::xml_node(const std::uint8_t* marshalled) : xml_node(nullptr, {}, {}, {}) {
    XML_Tree_DeMarshal(marshalled);
}

// A recursive release would need one stack frame per level; a tree read from
// a large block can be a million levels deep. The descendants are detached
// onto an explicit stack instead, so each node dies with an empty child list.
xml_node::~xml_node() {
    std::vector<std::unique_ptr<xml_node>> pending;
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        pending.push_back(std::move(*it));
    children.clear();
    while (!pending.empty()) {
        std::unique_ptr<xml_node> node = std::move(pending.back());
        pending.pop_back();
        // Reverse push keeps the release order: each child in list order, depth first.
        for (auto it = node->children.rbegin(); it != node->children.rend(); ++it) {
            pending.push_back(std::move(*it));
        }
        node->children.clear();
    }
}

// --- queries ---------------------------------------------------------------

bool xml_node::XmlIsChildExist(std::u16string_view tag) const {
    return FindChild(children, tag) >= 0;
}

bool xml_node::XmlGetChildByName(xml_node*& node, std::u16string_view tag) const {
    const auto index = FindChild(children, tag);
    if (index < 0) return false;
    node = children[static_cast<std::size_t>(index)].get();
    return true;
}

bool xml_node::XmlGetChildValueByName(std::u16string_view tag, std::u16string& value_out) const {
    xml_node* child = nullptr;
    if (!XmlGetChildByName(child, tag)) return false;
    value_out = child->value;
    return true;
}

namespace {
// The key's name goes into the message so that a user sees which setting is bad.
[[noreturn]] void RethrowWithKey(std::u16string_view tag, const ParseError& error) {
    throw ParseError(PrintableUtf8(tag) + ": " + error.what());
}
}  // namespace

bool xml_node::XmlGetChildValueByName(std::u16string_view tag, std::int32_t& value_out) const {
    xml_node* child = nullptr;
    if (!XmlGetChildByName(child, tag)) return false;
    try {
        value_out = ParseInt32(child->value);
    } catch (const ParseError& error) {
        RethrowWithKey(tag, error);
    }
    return true;
}

bool xml_node::XmlGetChildIntPtrValueByName(std::u16string_view tag,
                                            std::intptr_t& value_out) const {
    xml_node* child = nullptr;
    if (!XmlGetChildByName(child, tag)) return false;
    try {
        value_out = ParseAddress(child->value);
    } catch (const ParseError& error) {
        RethrowWithKey(tag, error);
    }
    return true;
}

std::u16string xml_node::XmlGetChildStringValueByName(std::u16string_view tag) const {
    std::u16string result;
    XmlGetChildValueByName(tag, result);
    return result;
}

bool xml_node::XmlGetIntValue(std::int32_t& ivalue) const {
    try {
        ivalue = ParseInt32(value);
    } catch (const ParseError&) {
        return false;
    }
    return true;
}

bool xml_node::XmlGetIntPtrValue(std::intptr_t& ip) const {
    try {
        ip = ParseAddress(value);
    } catch (const ParseError&) {
        return false;
    }
    return true;
}

// --- updates ---------------------------------------------------------------

void xml_node::XmlSetIntValue(const std::int32_t& ivalue) {
    value = FormatInt32(ivalue);
}

void xml_node::XmlSetIntPtrValue(std::intptr_t ip) {
    value = FormatAddress(ip);
}

xml_node* xml_node::XmlAddTag(std::u16string_view tag) {
    children.push_back(
        std::make_unique<xml_node>(this, std::u16string(tag), std::u16string(), std::u16string()));
    return children.back().get();
}

void xml_node::XmlRemoveChildByName(std::u16string_view tag) {
    const auto index = FindChild(children, tag);
    if (index < 0) return;
    // Take the child out first, so the list is consistent while its subtree goes.
    std::unique_ptr<xml_node> removed = std::move(children[static_cast<std::size_t>(index)]);
    children.erase(children.begin() + index);
}

void xml_node::XmlSetChildValueByName(std::u16string_view tag, std::u16string_view new_value,
                                      bool keepprevious) {
    xml_node* child = nullptr;
    if (XmlGetChildByName(child, tag)) {
        if (!keepprevious) child->value = std::u16string(new_value);
        return;
    }
    XmlAddTag(tag)->value = std::u16string(new_value);
}

void xml_node::XmlSetChildValueByName(std::u16string_view tag, std::int32_t new_value,
                                      bool keepprevious) {
    XmlSetChildValueByName(tag, std::u16string_view(FormatInt32(new_value)), keepprevious);
}

void xml_node::XmlSetChildValueByName(std::u16string_view tag, std::int32_t new_value) {
    XmlSetChildValueByName(tag, new_value, false);
}

// --- marshalled form -------------------------------------------------------

// Summed over the whole subtree with an explicit stack (any depth), in 64 bits
// so that a tree too large for the format is reported instead of wrapping.
std::int32_t xml_node::DangerousGetSize() const {
    std::int64_t total = 0;
    std::vector<const xml_node*> pending{this};
    while (!pending.empty()) {
        const xml_node* node = pending.back();
        pending.pop_back();
        total += OwnRecordSize(*node);
        if (total > std::numeric_limits<std::int32_t>::max()) {
            throw std::length_error(
                "settings tree too large to marshal: its record exceeds 2147483647 bytes");
        }
        for (const auto& child : node->children) pending.push_back(child.get());
    }
    return static_cast<std::int32_t>(total);
}

std::uint8_t* xml_node::XML_Tree_Marshal() const {
    const std::int32_t size = DangerousGetSize();
    MarshalledBlock block(new std::uint8_t[static_cast<std::size_t>(size) + kIntSize]);
    std::uint8_t* cursor = block.get();
    XML_Tree_MarshalInt(cursor, size);
    XML_Tree_MarshalHelper(cursor);
    return block.release();
}

// Pre-order walk with an explicit stack of (node, next child index).
void xml_node::XML_Tree_MarshalHelper(std::uint8_t*& target) const {
    struct Frame {
        const xml_node* node;
        std::size_t next_child;
    };
    const auto write_own_fields = [&target](const xml_node& node) {
        XML_Tree_MarshalString(target, node.name);
        XML_Tree_MarshalString(target, node.attributes);
        XML_Tree_MarshalString(target, node.value);
        XML_Tree_MarshalInt(target, static_cast<std::int32_t>(node.children.size()));
    };
    write_own_fields(*this);
    std::vector<Frame> stack{{this, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next_child == top.node->children.size()) {
            stack.pop_back();
            continue;
        }
        const xml_node* child = top.node->children[top.next_child++].get();
        write_own_fields(*child);
        stack.push_back({child, 0});
    }
}

// A null block is a caller's error; it is reported instead of dereferenced.
void xml_node::XML_Tree_DeMarshal(const std::uint8_t* source) {
    if (source == nullptr) throw std::invalid_argument("settings tree: null marshalled block");
    children.clear();
    std::int32_t size = ReadLittleEndian32(source);
    source += kIntSize;
    XML_Tree_DeMarshalHelper(source, size);
}

// Reads one record, children included, without recursion and without ever
// looking at more than `size` bytes. A block that lies about its lengths ends
// the read early and cleanly, keeping what has been read:
//  - when fewer than 4 unread bytes remain for a string length or a child
//    count, the read stops there (the field and everything after it stay
//    empty);
//  - a child is only started while at least one minimal record (16 bytes)
//    remains unread, so a child count of 2^31 - 1 in a short block builds at
//    most size / 16 nodes.
// Child lists are not reserved from the announced counts: in a deep block
// every level could claim room for all the unread bytes, which would make the
// memory grow with depth times size.
void xml_node::XML_Tree_DeMarshalHelper(const std::uint8_t*& source, std::int32_t& size) {
    // Reads name, attributes, value and the child count into `node`; returns
    // false when the bytes ran out before the child count.
    const auto read_own_fields = [&source, &size](xml_node& node, std::int32_t& child_count) {
        node.name.clear();
        node.attributes.clear();
        node.value.clear();
        child_count = 0;
        for (std::u16string* field : {&node.name, &node.attributes, &node.value}) {
            if (size < kIntSize) return false;
            ReadStringInto(source, size, *field);
        }
        if (size < kIntSize) return false;
        child_count = XML_Tree_DeMarshalInt(source, size);
        return true;
    };

    struct Frame {
        xml_node* node;
        std::int32_t children_left;
    };
    std::int32_t child_count = 0;
    if (!read_own_fields(*this, child_count)) return;
    std::vector<Frame> stack{{this, child_count}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.children_left <= 0) {
            stack.pop_back();
            continue;
        }
        if (size < kMinRecordSize) return;
        --top.children_left;
        xml_node* child = top.node->XmlAddTag(std::u16string_view());
        if (!read_own_fields(*child, child_count)) return;
        stack.push_back({child, child_count});
    }
}

void xml_node::XML_Tree_MarshalInt(std::uint8_t*& target, std::int32_t i) {
    WriteLittleEndian32(target, i);
    target += kIntSize;
}

// The caller makes sure that at least 4 unread bytes remain.
std::int32_t xml_node::XML_Tree_DeMarshalInt(const std::uint8_t*& source, std::int32_t& size) {
    const std::int32_t i = ReadLittleEndian32(source);
    source += kIntSize;
    size -= kIntSize;
    return i;
}

void xml_node::XML_Tree_MarshalString(std::uint8_t*& target, const std::u16string& s) {
    XML_Tree_MarshalInt(target, static_cast<std::int32_t>(s.size()));
    if constexpr (std::endian::native == std::endian::little) {
        if (!s.empty()) std::memcpy(target, s.data(), 2 * s.size());
        target += 2 * s.size();
    } else {
        for (const char16_t unit : s) {
            target[0] = static_cast<std::uint8_t>(unit);
            target[1] = static_cast<std::uint8_t>(unit >> 8);
            target += 2;
        }
    }
}

// See ReadStringInto. The caller makes sure that at least 4 bytes are unread.
std::u16string xml_node::XML_Tree_DeMarshalString(const std::uint8_t*& source, std::int32_t& size) {
    std::u16string s;
    ReadStringInto(source, size, s);
    return s;
}

}  // namespace FilterSpace
