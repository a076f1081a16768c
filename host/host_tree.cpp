/*
 * Converts settings trees to byte blocks and back, and keeps numbers, addresses and image pins as
 * text in their nodes. Marshal writes the records depth first behind a size header; Demarshal
 * checks that header and lets BlockReader walk the payload in the same field order, so the two
 * sides must change together. FormatInt and ParseDecimal are the matching pair for numbers. The
 * parsers answer bad text with an empty optional, which the Require functions turn into a
 * TreeError naming the key.
 */
#include "host_tree.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "thinning_filter.h"

namespace thin {
namespace {

// Units outside a to z pass unchanged, so accented letters match only in the same case.
char16_t AsciiUpper(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

bool SameName(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

// Widens unit by unit without decoding UTF-8, which suits the digits and minus sign FormatInt
// passes.
std::u16string FromAscii(std::string_view text) {
    return {text.begin(), text.end()};
}

bool IsSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// Signed decimal text within [lo, hi]; everything else is refused.
template <typename Int>
std::optional<Int> ParseDecimal(std::u16string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsSpace(text[b])) ++b;
    while (e > b && IsSpace(text[e - 1])) --e;
    // from_chars works on char, so the text is narrowed first. Units above 0x7F are refused before
    // the cast, since U+0131 would otherwise be cut to 0x31 and read as the digit 1.
    std::string ascii;
    for (std::size_t i = b; i < e; ++i) {
        const char16_t c = text[i];
        if (c > 0x7F) return std::nullopt;
        ascii.push_back(static_cast<char>(c));
    }
    std::string_view digits = ascii;
    // from_chars takes a minus but no plus, so one plus is removed by hand. " +42 " gives 42,
    // while "++5" and "+-5" are refused.
    const bool plus = !digits.empty() && digits.front() == '+';
    if (plus) digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '+' || (plus && digits.front() == '-'))
        return std::nullopt;
    Int value{};
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Both tests are needed: the error code catches overflow, such as 2147483648 for 32 bits, and
    // the end pointer catches trailing text, as in "12a".
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Shifting the unsigned value fixes the byte order whatever the machine's own: 258 becomes 02 01
// 00 00 and -1 becomes FF FF FF FF.
void PutInt(std::vector<std::uint8_t>& out, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(u >> (8 * k)));
}

void PutString(std::vector<std::uint8_t>& out, std::u16string_view s) {
    // The limit is half the int32 maximum because each unit takes two bytes, so the text's byte
    // length fits an int32 too.
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 2))
        throw TreeError("a text in the settings tree is too long to marshal");
    PutInt(out, static_cast<std::int32_t>(s.size()));
    for (char16_t c : s) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
}

void PutNode(std::vector<std::uint8_t>& out, const TreeNode& node) {
    PutString(out, node.name);
    PutString(out, node.attributes);
    PutString(out, node.value);
    // The count goes before the children so the reader knows how many records follow. A node with
    // empty texts and no children takes 16 bytes: three lengths and this count.
    PutInt(out, static_cast<std::int32_t>(node.children.size()));
    for (const TreeNode& child : node.children) PutNode(out, child);
}

// Reads node records from a span, refusing anything that runs past its end.
class BlockReader {
  public:
    explicit BlockReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // The recursive calls share the cursor `pos_`, so each child starts where the previous record
    // ended. The reads must keep PutNode's order.
    TreeNode ReadNode(int depth) {
        // Real trees are a few levels deep; the bound keeps a hostile block
        // from exhausting the stack.
        if (depth > kMaxDepth) throw TreeError("settings tree nested too deeply");
        TreeNode node;
        node.name = ReadString();
        node.attributes = ReadString();
        node.value = ReadString();
        const std::int32_t count = ReadInt();
        if (count < 0) throw TreeError("negative child count in settings block");
        // Every child record needs at least 16 bytes, so the count can be
        // checked before anything is reserved.
        if (static_cast<std::size_t>(count) > Remaining() / 16)
            throw TreeError("settings block is shorter than its child counts say");
        // The check above bounds this reservation by the block's size: with 40 bytes left, a count
        // of 2 passes and 3 is refused.
        node.children.reserve(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) node.children.push_back(ReadNode(depth + 1));
        return node;
    }

    // Cannot wrap below zero, because the readers check the bytes left before they advance `pos_`.
    std::size_t Remaining() const { return bytes_.size() - pos_; }

  private:
    // The root is at depth 0, so 65 levels are accepted.
    static constexpr int kMaxDepth = 64;

    std::int32_t ReadInt() {
        if (Remaining() < 4) throw TreeError("settings block ends in the middle of a record");
        std::uint32_t u = 0;
        for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(bytes_[pos_ + k]) << (8 * k);
        pos_ += 4;
        return static_cast<std::int32_t>(u);
    }

    std::u16string ReadString() {
        const std::int32_t units = ReadInt();
        if (units < 0) throw TreeError("negative text length in settings block");
        // Dividing the bytes left, rather than doubling the count, avoids overflow. With 7 bytes
        // left, 3 units pass and 4 do not. The check also comes before the string is allocated.
        if (static_cast<std::size_t>(units) > Remaining() / 2)
            throw TreeError("settings block ends in the middle of a text");
        std::u16string s(static_cast<std::size_t>(units), u'\0');
        for (auto& c : s) {
            c = static_cast<char16_t>(bytes_[pos_] | (bytes_[pos_ + 1] << 8));
            pos_ += 2;
        }
        return s;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t pos_ = 0;
};

// Does no bounds check: the caller must ensure that four bytes can be read at `p`.
std::int32_t ReadSizeHeader(const std::uint8_t* p) {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= static_cast<std::uint32_t>(p[k]) << (8 * k);
    return static_cast<std::int32_t>(u);
}

// The reference points into `node`'s own children and is valid only while that list is unchanged.
const TreeNode& RequireChild(const TreeNode& node, std::u16string_view tag) {
    const TreeNode* child = node.Find(tag);
    if (child == nullptr) throw TreeError("settings tree has no \"" + ToUtf8(tag) + "\"");
    return *child;
}

}  // namespace

// With duplicate names the first in order wins. The pointer goes into the `children` vector, so
// adding or removing siblings can invalidate it.
TreeNode* TreeNode::Find(std::u16string_view tag) {
    for (TreeNode& c : children)
        if (SameName(c.name, tag)) return &c;
    return nullptr;
}

const TreeNode* TreeNode::Find(std::u16string_view tag) const {
    for (const TreeNode& c : children)
        if (SameName(c.name, tag)) return &c;
    return nullptr;
}

// A later Add to the same node may move the children, so don't keep the returned reference across
// one.
TreeNode& TreeNode::Add(std::u16string_view tag, std::u16string_view v) {
    children.emplace_back(tag, v);
    return children.back();
}

TreeNode& TreeNode::Set(std::u16string_view tag, std::u16string_view v) {
    if (TreeNode* c = Find(tag)) {
        // Only the value changes; the child keeps its attributes, its own children and the letter
        // case of its name.
        c->value = v;
        return *c;
    }
    return Add(tag, v);
}

TreeNode& TreeNode::SetInt(std::u16string_view tag, std::int32_t v) {
    return Set(tag, FormatInt(v));
}

// Goes through intptr_t, so an address with the top bit set is written as a negative number, which
// ParseAddress turns back into the same bits. Null becomes "0".
TreeNode& TreeNode::SetAddress(std::u16string_view tag, const void* address) {
    return Set(tag, FormatInt(reinterpret_cast<std::intptr_t>(address)));
}

bool TreeNode::Remove(std::u16string_view tag) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (SameName(it->name, tag)) {
            // Erasing invalidates the iterator, so the loop must end here; later duplicates stay
            // in place.
            children.erase(it);
            return true;
        }
    }
    return false;
}

std::u16string FormatInt(std::int64_t value) {
    return FromAscii(std::to_string(value));
}

std::optional<std::int32_t> ParseInt32(std::u16string_view text) {
    return ParseDecimal<std::int32_t>(text);
}

std::optional<std::intptr_t> ParseAddress(std::u16string_view text) {
    return ParseDecimal<std::intptr_t>(text);
}

std::int32_t RequireInt(const TreeNode& node, std::u16string_view tag) {
    const auto v = ParseInt32(RequireChild(node, tag).value);
    if (!v) throw TreeError("\"" + ToUtf8(tag) + "\" is not a 32-bit integer");
    return *v;
}

std::intptr_t RequireAddress(const TreeNode& node, std::u16string_view tag) {
    const auto v = ParseAddress(RequireChild(node, tag).value);
    if (!v) throw TreeError("\"" + ToUtf8(tag) + "\" is not an address");
    return *v;
}

std::vector<std::uint8_t> Marshal(const TreeNode& root) {
    // Reserves the four header bytes, filled in once the payload's length is known. That length
    // leaves out the header: an empty root gives a 20-byte block whose header says 16.
    std::vector<std::uint8_t> out(4, 0);
    PutNode(out, root);
    const std::size_t payload = out.size() - 4;
    if (payload > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw TreeError("settings tree too large to marshal");
    std::vector<std::uint8_t> size;
    PutInt(size, static_cast<std::int32_t>(payload));
    std::memcpy(out.data(), size.data(), 4);
    return out;
}

TreeNode Demarshal(std::span<const std::uint8_t> block) {
    if (block.size() < 4) throw TreeError("settings block shorter than its header");
    const std::int32_t payload = ReadSizeHeader(block.data());
    // The sign is tested before the cast, which would turn a negative size into a huge one. Extra
    // bytes after the stated payload are allowed and ignored.
    if (payload < 0 || static_cast<std::size_t>(payload) > block.size() - 4)
        throw TreeError("settings block shorter than its header says");
    BlockReader reader(block.subspan(4, static_cast<std::size_t>(payload)));
    return reader.ReadNode(0);
}

// Only the pointer is known here, so the block must really hold its header and as many bytes as
// that states. The tree gets copies of the texts, and the block is not freed.
TreeNode DemarshalOwnedBlock(const std::uint8_t* block) {
    if (block == nullptr) throw TreeError("no settings block");
    const std::int32_t payload = ReadSizeHeader(block);
    if (payload < 0) throw TreeError("settings block with a negative size");
    return Demarshal({block, static_cast<std::size_t>(payload) + 4});
}

// The pin's name is stored as a child; the node's own name stays empty. Only the address of the
// pixels is stored, so they must stay alive while the tree is used to reach them.
TreeNode MakeBitImagePin(std::u16string_view pin_name, const PinGeometry& pin) {
    TreeNode node(u"", u"");
    node.Add(u"" THINNING_KEY_PIN_NAME, pin_name);
    node.Add(u"" THINNING_KEY_WIDTH, FormatInt(pin.width));
    node.Add(u"" THINNING_KEY_HEIGHT, FormatInt(pin.height));
    node.Add(u"" THINNING_KEY_STRIDE, FormatInt(pin.stride));
    node.Add(u"" THINNING_KEY_PACKED, u"1");
    node.Add(u"" THINNING_KEY_INTERLEAVED, u"1");
    node.Add(u"" THINNING_KEY_CHANNEL_COUNT, u"1");
    node.Add(u"" THINNING_KEY_PIXEL_SIZE, u"1");
    node.Add(u"" THINNING_KEY_DATA, FormatInt(reinterpret_cast<std::intptr_t>(pin.data)));
    // Add returns the new child, so the channel's entry is nested below it, not beside it.
    node.Add(u"" THINNING_KEY_CHANNELS_BIT_ALLOCATION).Add(u"" THINNING_KEY_CHANNEL0, u"1");
    return node;
}

// Checks only that the four values are present and numeric; zero or negative sizes and a null
// address are returned as they are.
PinGeometry ReadPin(const TreeNode& pin) {
    PinGeometry g;
    g.width = RequireInt(pin, u"" THINNING_KEY_WIDTH);
    g.height = RequireInt(pin, u"" THINNING_KEY_HEIGHT);
    g.stride = RequireInt(pin, u"" THINNING_KEY_STRIDE);
    g.data = reinterpret_cast<const void*>(RequireAddress(pin, u"" THINNING_KEY_DATA));
    return g;
}

std::string ToUtf8(std::u16string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            // Joins a surrogate pair into one code point and skips its second half: D83D DE00
            // gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below as F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            // A surrogate without its partner has no UTF-8 form, so the replacement character
            // stands in and the output stays valid UTF-8.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // The lead byte carries the top bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace thin
