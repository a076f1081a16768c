#pragma once
// The XML-like text form of a settings tree: a tag syntax of its own, with no
// escaping and no entities. The caller opens and closes the streams.
//
// The streams carry UTF-8: the tree's UTF-16 names, attributes and values are
// encoded on writing and decoded on reading. Every marker of the syntax is
// ASCII, so the reader works byte by byte and decodes each collected text.

#include <istream>
#include <ostream>
#include <string>

#include "settings/xml_node.h"

namespace FilterSpace {

class xml_parser {
  public:
    xml_parser() = default;
    // Writes `node` and its subtree, indented by `tabs` (one more tab per level).
    // Nothing is written when `sw` or `node` is null.
    static void write_xmltree_into_file(std::ostream* sw, const xml_node* node,
                                        const std::u16string& tabs);
    // Appends what the text holds under `node`: the text's top element becomes a child.
    static void read_xml_into_xmlsubtree(std::istream* sr, xml_node* node);

  private:
    static int read_tag(std::istream& xml, std::u16string& name, std::u16string& attributes);
    static int interpret_tag(std::u16string& xml_tag, std::u16string& name,
                             std::u16string& attributes);
    static void read_value(std::istream& xml, std::u16string& value);
};

}  // namespace FilterSpace
