#include "settings/xml_parser.h"

#include <string_view>
#include <vector>

#include "settings/utf8.h"

namespace FilterSpace {
namespace {

constexpr int kEmptyElement = 0;
constexpr int kOpeningTag = 1;
constexpr int kClosingTag = 2;

void Write(std::ostream& out, std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Writes the opening line of `node`: indentation, tag, attributes and value.
// A node without children is closed on the same line; returns whether the
// node stays open for its children.
bool WriteOpening(std::ostream& out, const std::string& indent, const xml_node& node) {
    const std::string name = ToUtf8(node.name);
    Write(out, indent);
    Write(out, "<");
    Write(out, name);
    if (!node.attributes.empty()) {
        Write(out, " ");
        Write(out, ToUtf8(node.attributes));
    }
    Write(out, ">");
    Write(out, ToUtf8(node.value));
    if (!node.children.empty()) {
        Write(out, "\n");
        return true;
    }
    Write(out, "</");
    Write(out, name);
    Write(out, ">\n");
    return false;
}

void WriteClosing(std::ostream& out, const std::string& indent, const xml_node& node) {
    Write(out, indent);
    Write(out, "</");
    Write(out, ToUtf8(node.name));
    Write(out, ">\n");
}

// Every backslash directly followed by the letter n becomes one line feed,
// scanning from the left.
std::u16string ExpandLineFeeds(const std::u16string& text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\\' && i + 1 < text.size() && text[i + 1] == u'n') {
            out.push_back(u'\n');
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Drops everything up to and including the first "<". Text before the first
// tag belongs to no element (a byte-order mark, blank lines, stray words), so
// it is neither a tag name nor anybody's value.
void SkipToFirstTag(std::istream& in) {
    for (int c = in.get(); c != std::char_traits<char>::eof(); c = in.get()) {
        if (c == '<') return;
    }
}

bool AtEnd(std::istream& in) {
    return in.peek() == std::char_traits<char>::eof();
}

}  // namespace

// Pre-order walk with an explicit stack, so a tree of any depth is written
// without deep recursion. The indentation grows and shrinks by one tab per
// level and goes out in one piece per line.
void xml_parser::write_xmltree_into_file(std::ostream* sw, const xml_node* node,
                                         const std::u16string& tabs) {
    if (sw == nullptr || node == nullptr) return;
    std::ostream& out = *sw;
    struct Frame {
        const xml_node* node;
        std::size_t next_child;
    };
    std::string indent = ToUtf8(tabs);
    std::vector<Frame> stack;
    if (WriteOpening(out, indent, *node)) {
        stack.push_back({node, 0});
        indent.push_back('\t');
    }
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next_child < top.node->children.size()) {
            const xml_node* child = top.node->children[top.next_child++].get();
            if (WriteOpening(out, indent, *child)) {
                stack.push_back({child, 0});
                indent.push_back('\t');
            }
            continue;
        }
        indent.pop_back();
        WriteClosing(out, indent, *top.node);
        stack.pop_back();
    }
}

// How the reader treats the texts that the tag steps leave open:
//  - Text before the first "<" (line breaks only, a byte-order mark, words)
//    is skipped, so a stream of line breaks only, or with no "<" at all,
//    appends nothing.
//  - "<>" is an opening tag with an empty name and "</>" a closing tag: this
//    is what the writer produces for a node with an empty name, so such a
//    node reads back as it was written.
//  - A text that ends right after "<" reads no further tag; one that ends
//    right after "</" reads a closing tag. Neither changes what was read
//    before: an element left open simply stays open.
void xml_parser::read_xml_into_xmlsubtree(std::istream* sr, xml_node* node) {
    if (sr == nullptr || node == nullptr) return;
    std::istream& in = *sr;
    SkipToFirstTag(in);
    xml_node* current = node;
    std::u16string name;
    std::u16string attributes;
    std::u16string text;
    while (!AtEnd(in)) {
        const int kind = read_tag(in, name, attributes);
        if (kind == kEmptyElement || kind == kOpeningTag) {
            current->children.push_back(
                std::make_unique<xml_node>(current, name, attributes, std::u16string()));
            if (kind == kOpeningTag) current = current->children.back().get();
        } else if (current->parent != nullptr) {
            current = current->parent;
        }
        read_value(in, text);
        if (!text.empty()) current->value += ExpandLineFeeds(text);
    }
}

int xml_parser::read_tag(std::istream& xml, std::u16string& name, std::u16string& attributes) {
    name.clear();
    attributes.clear();
    std::string collected;
    for (int c = xml.get(); c != std::char_traits<char>::eof(); c = xml.get()) {
        if (c == '\n' || c == '\r') continue;
        collected.push_back(static_cast<char>(c));
        if (c == '>') break;
    }
    std::u16string tag = FromUtf8(collected);
    return interpret_tag(tag, name, attributes);
}

// The markers are removed only where they are present, so an empty text
// ("<>", "</>", or a tag cut off by the end of the stream) gives an empty
// name and empty attributes with the kind its markers say.
int xml_parser::interpret_tag(std::u16string& xml_tag, std::u16string& name,
                              std::u16string& attributes) {
    int kind = kOpeningTag;
    std::u16string_view rest(xml_tag);
    if (!rest.empty() && rest.front() == u'<') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == u'?') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == u'/') {
        rest.remove_prefix(1);
        kind = kClosingTag;
    }
    if (!rest.empty() && rest.back() == u'>') rest.remove_suffix(1);
    if (!rest.empty() && (rest.back() == u'?' || rest.back() == u'/')) {
        rest.remove_suffix(1);
        kind = kEmptyElement;
    }

    const std::size_t first_non_space = rest.find_first_not_of(u' ');
    const std::size_t separator = first_non_space == std::u16string_view::npos
                                      ? first_non_space
                                      : rest.find(u' ', first_non_space);
    if (separator == std::u16string_view::npos) {
        name.assign(rest);
        attributes.clear();
    } else {
        name.assign(rest.substr(first_non_space, separator - first_non_space));
        attributes.assign(rest.substr(separator + 1));
    }
    return kind;
}

void xml_parser::read_value(std::istream& xml, std::u16string& value) {
    std::string collected;
    for (int c = xml.get(); c != std::char_traits<char>::eof(); c = xml.get()) {
        if (c == '<') break;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        collected.push_back(static_cast<char>(c));
    }
    value = FromUtf8(collected);
}

}  // namespace FilterSpace
