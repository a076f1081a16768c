// Any bytes as the XML text form. The reader accepts every text. Whatever it
// read is written out again and read back; when every node of the result is
// one the text form can carry (see Writable), the second reading must give the
// same trees.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "settings/xml_parser.h"

namespace {

using FilterSpace::xml_node;
using FilterSpace::xml_parser;

bool HasAny(const std::u16string& s, std::u16string_view units) {
    return s.find_first_of(units) != std::u16string::npos;
}

bool EndsWithMarker(const std::u16string& s) {
    return !s.empty() && (s.back() == u'?' || s.back() == u'/');
}

// Names without spaces, ">" or line breaks that neither begin with "<", "?"
// or "/" nor end with "?" or "/" (an empty name only without attributes);
// values without tabs, line breaks, "<" or a backslash before n; attributes
// without ">" or line breaks, not ending with "?" or "/".
bool Writable(const xml_node& node) {
    if (node.name.empty()) {
        if (!node.attributes.empty()) return false;
    } else if (HasAny(node.name, u" >\n\r") || EndsWithMarker(node.name) ||
               node.name.front() == u'<' || node.name.front() == u'?' ||
               node.name.front() == u'/') {
        return false;
    }
    if (HasAny(node.value, u"\t\n\r<") || node.value.find(u"\\n") != std::u16string::npos)
        return false;
    return !HasAny(node.attributes, u">\n\r") && !EndsWithMarker(node.attributes);
}

bool AllWritable(const xml_node& root) {
    std::vector<const xml_node*> pending;
    for (const auto& child : root.children) pending.push_back(child.get());
    while (!pending.empty()) {
        const xml_node* node = pending.back();
        pending.pop_back();
        if (!Writable(*node)) return false;
        for (const auto& child : node->children) pending.push_back(child.get());
    }
    return true;
}

bool SameChildren(const xml_node& a, const xml_node& b) {
    std::vector<std::pair<const xml_node*, const xml_node*>> pending{{&a, &b}};
    bool top = true;
    while (!pending.empty()) {
        const auto [x, y] = pending.back();
        pending.pop_back();
        if (!top && (x->name != y->name || x->attributes != y->attributes || x->value != y->value))
            return false;
        top = false;
        if (x->children.size() != y->children.size()) return false;
        for (std::size_t i = 0; i < x->children.size(); ++i) {
            if (x->children[i]->parent != x || y->children[i]->parent != y) return false;
            pending.emplace_back(x->children[i].get(), y->children[i].get());
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    xml_node root(nullptr, u"", u"", u"");
    xml_parser::read_xml_into_xmlsubtree(&in, &root);
    if (root.parent != nullptr) std::abort();

    std::ostringstream out;
    for (const auto& child : root.children)
        xml_parser::write_xmltree_into_file(&out, child.get(), u"");
    xml_node again(nullptr, u"", u"", u"");
    std::istringstream reread(out.str());
    xml_parser::read_xml_into_xmlsubtree(&reread, &again);
    if (AllWritable(root) && !SameChildren(root, again)) std::abort();
    return 0;
}
