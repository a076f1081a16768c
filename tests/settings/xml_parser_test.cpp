#include <gtest/gtest.h>

#include <sstream>
#include <streambuf>
#include <string>

#include "settings/utf8.h"
#include "settings/xml_parser.h"
#include "tree_helpers.h"

namespace FilterSpace {
namespace {

using testing_support::AddChain;
using testing_support::ChainDepth;
using testing_support::RandomTrees;
using testing_support::SameTree;

std::string Write(const xml_node& node, const std::u16string& tabs = u"") {
    std::ostringstream out;
    xml_parser::write_xmltree_into_file(&out, &node, tabs);
    return out.str();
}

void Read(const std::string& text, xml_node& into) {
    std::istringstream in(text);
    xml_parser::read_xml_into_xmlsubtree(&in, &into);
}

// A compact picture of a subtree: name[attributes]=value{children}.
std::string Describe(const xml_node& node) {
    std::string out = ToUtf8(node.name) + "[" + ToUtf8(node.attributes) + "]=" + ToUtf8(node.value);
    if (!node.children.empty()) {
        out += "{";
        for (const auto& child : node.children) out += Describe(*child) + ";";
        out += "}";
    }
    return out;
}

std::string DescribeRead(const std::string& text) {
    xml_node root(nullptr, u"", u"", u"");
    Read(text, root);
    return Describe(root);
}

// The input pin as the descriptor entry point builds it.
std::unique_ptr<xml_node> InputPin() {
    auto pin = std::make_unique<xml_node>(nullptr, u"InputImage0", u"", u"");
    pin->XmlSetChildValueByName(u"PinName", u"Input", false);
    for (const char16_t* key : {u"Width", u"Height", u"Stride"})
        pin->XmlSetChildValueByName(key, 0);
    for (const char16_t* key : {u"Packed", u"Interleaved", u"ChannelCount", u"PixelSize"}) {
        pin->XmlSetChildValueByName(key, 1);
    }
    pin->XmlSetChildValueByName(u"Data", 0);
    pin->XmlAddTag(u"ChannelsBitAllocation")->XmlSetChildValueByName(u"Channel0", 1);
    return pin;
}

const char* const kInputPinText =
    "<InputImage0>\n"
    "\t<PinName>Input</PinName>\n"
    "\t<Width>0</Width>\n"
    "\t<Height>0</Height>\n"
    "\t<Stride>0</Stride>\n"
    "\t<Packed>1</Packed>\n"
    "\t<Interleaved>1</Interleaved>\n"
    "\t<ChannelCount>1</ChannelCount>\n"
    "\t<PixelSize>1</PixelSize>\n"
    "\t<Data>0</Data>\n"
    "\t<ChannelsBitAllocation>\n"
    "\t\t<Channel0>1</Channel0>\n"
    "\t</ChannelsBitAllocation>\n"
    "</InputImage0>\n";

TEST(XmlWriter, InputPinGivesTheFourteenLines) {
    EXPECT_EQ(Write(*InputPin()), kInputPinText);
}

TEST(XmlWriter, LayoutOfSingleNodesValuesAndAttributes) {
    EXPECT_EQ(Write(xml_node(nullptr, u"Width", u"", u"8")), "<Width>8</Width>\n");
    EXPECT_EQ(Write(xml_node(nullptr, u"Width", u"", u"8"), u"\t\t"), "\t\t<Width>8</Width>\n");
    EXPECT_EQ(Write(xml_node(nullptr, u"A", u"k=\"v\"", u"")), "<A k=\"v\"></A>\n");
    EXPECT_EQ(Write(xml_node(nullptr, u"", u"", u"")), "<></>\n");
    EXPECT_EQ(Write(xml_node(nullptr, u"V", u"", u"a\nb\tc")), "<V>a\nb\tc</V>\n");  // no escaping
    EXPECT_EQ(Write(xml_node(nullptr, u"\u00e9", u"", u"\u0151")),
              "<\xC3\xA9>\xC5\x91</\xC3\xA9>\n");

    xml_node parent(nullptr, u"P", u"", u"v");
    parent.XmlAddTag(u"C")->value = u"1";
    EXPECT_EQ(Write(parent, u"\t"), "\t<P>v\n\t\t<C>1</C>\n\t</P>\n");
}

TEST(XmlWriter, NullStreamOrNodeWritesNothing) {
    std::ostringstream out;
    xml_parser::write_xmltree_into_file(&out, nullptr, u"");
    EXPECT_TRUE(out.str().empty());
    const xml_node node(nullptr, u"A", u"", u"");
    xml_parser::write_xmltree_into_file(nullptr, &node, u"");  // must not crash
    xml_parser::read_xml_into_xmlsubtree(nullptr, nullptr);
}

TEST(XmlReader, FourteenLinesGiveThePin) {
    xml_node root(nullptr, u"", u"", u"own");
    Read(kInputPinText, root);
    EXPECT_EQ(root.value, u"own");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->parent, &root);
    EXPECT_TRUE(SameTree(*root.children[0], *InputPin()));
    EXPECT_EQ(testing_support::CountNodes(*root.children[0]), 12u);
}

TEST(XmlReader, TagsValuesAndTextPlacement) {
    struct Case {
        const char* text;
        const char* tree;  // Describe() of the root read into
    };
    const Case cases[] = {
        // Text after a closing tag goes to the enclosing element.
        {"<A>x<B>y</B>z</A>", "[]={A[]=xz{B[]=y;};}"},
        {"<A>x<B/>z</A>", "[]={A[]=xz{B[]=;};}"},
        // Two spaces: the second is the attribute text's first character.
        {"<A  k=1></A>", "[]={A[ k=1]=;}"},
        {"<A k=1 j=2>v</A>", "[]={A[k=1 j=2]=v;}"},
        {"<  A>", "[]={  A[]=;}"},
        // Tabs and line breaks are dropped from values, spaces kept; \n becomes a line feed.
        {"<A>\ta b\r\n</A>", "[]={A[]=a b;}"},
        {"<A>x\\ny\\\\n</A>", "[]={A[]=x\ny\\\n;}"},
        // Line breaks inside a tag are dropped, tabs kept.
        {"<A\nB\t>", "[]={AB\t[]=;}"},
        // Declarations, processing instructions and comments.
        {"<?xml version=\"1.0\"?>\n<A/>", "[]={xml[version=\"1.0\"]=;A[]=;}"},
        {"<!-- note --><A/>", "[]={!--[note --]={A[]=;};}"},
        // The closing tag's name is not compared; unclosed elements stay open.
        {"<A><B></Z>v", "[]={A[]=v{B[]=;};}"},
        {"<A><B>", "[]={A[]={B[]=;};}"},
        // Extra closing tags stop at the root.
        {"</A></A><B/>", "[]={B[]=;}"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeRead(c.text), c.tree) << c.text;
}

// The texts that the tag steps alone cannot read: none fails, each gives
// what the reader documents.
TEST(XmlReader, DegenerateTexts) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"", "[]="},
        {"\n", "[]="},
        {"\n\r\n\n\r", "[]="},
        {"no tag at all", "[]="},
        {"<", "[]="},
        {"</", "[]="},
        {"<A>x<", "[]={A[]=x;}"},
        {"<A>x</", "[]={A[]=x;}"},
        {"<A><B>x</", "[]={A[]={B[]=x;};}"},
        {"<A", "[]={A[]=;}"},
        {"<A k=", "[]={A[k=]=;}"},
        // Text before the first tag is skipped, line breaks or not.
        {"\n\nhello <A>v</A>", "[]={A[]=v;}"},
        {"\xEF\xBB\xBF<A/>", "[]={A[]=;}"},
        // "<>" and "</>" are an element with an empty name and its closing tag.
        {"<>", "[]={[]=;}"},
        {"<>v</>", "[]={[]=v;}"},
        {"</>", "[]="},
        {"<A></>w", "[]=w{A[]=;}"},
        {"<?>", "[]={[]=;}"},
        {"</?>", "[]={[]=;}"},  // the trailing "?" makes it an empty element
        {"<//>", "[]={[]=;}"},
        {"<A><></></A>", "[]={A[]={[]=;};}"},
        {"<<<>>>", "[]={<[]=>>;}"},
    };
    for (const auto& c : cases) EXPECT_EQ(DescribeRead(c.text), c.tree) << c.text;
}

TEST(XmlReader, ClosingTagsClimbPastTheStartingNode) {
    xml_node root(nullptr, u"", u"", u"");
    xml_node* start = root.XmlAddTag(u"Start");
    Read("</X><Y/>t", *start);
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[1]->name, u"Y");
    EXPECT_EQ(root.value, u"t");
    EXPECT_TRUE(start->children.empty());
}

TEST(XmlReader, ValuesAppendToWhatTheNodeHolds) {
    xml_node root(nullptr, u"", u"", u"");
    Read("<A>1</A>", root);
    Read("<B>2</B>", *root.children[0]);
    EXPECT_EQ(Describe(root), "[]={A[]=1{B[]=2;};}");
}

TEST(XmlRoundTrip, LineFeedsInValues) {
    xml_node root(nullptr, u"", u"", u"");
    Read(Write(xml_node(nullptr, u"V", u"", u"a\nb")), root);
    EXPECT_EQ(root.children[0]->value, u"ab");
    xml_node again(nullptr, u"", u"", u"");
    Read(Write(xml_node(nullptr, u"V", u"", u"a\\nb")), again);
    EXPECT_EQ(again.children[0]->value, u"a\nb");
}

TEST(XmlRoundTrip, EmptyNamesReadBack) {
    xml_node tree(nullptr, u"", u"", u"v");
    tree.XmlAddTag(u"")->value = u"w";
    tree.XmlAddTag(u"B");
    xml_node root(nullptr, u"", u"", u"");
    Read(Write(tree), root);
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_TRUE(SameTree(*root.children[0], tree));
}

// Random trees within the restrictions of the syntax: names without spaces,
// markers or line breaks; values without tabs, line breaks, "<" or a
// backslash before n; attributes without ">" or line breaks and not ending
// in "?" or "/". Any other code unit is allowed, lone surrogates included.
TEST(XmlRoundTrip, RandomTreesReadBackEqual) {
    std::u16string unicode = u"\u00e9\u0151\u4e2d\U0001F600\uFFFD";
    unicode += u'\xD800';  // a lone high surrogate
    unicode += u'\xDFFF';  // a lone low surrogate
    unicode.push_back(u'\0');
    RandomTrees::Shape shape;
    shape.min_name = 1;
    shape.name_alphabet = u"AbcXyz09_-.!=\"'&;\\" + unicode;
    shape.attribute_alphabet = u"key= \"v\" <&x/?" + unicode;  // never last: see below
    shape.value_alphabet = u"value 123 ?/>!&\\" + unicode;
    RandomTrees random(7);
    for (int round = 0; round < 300; ++round) {
        xml_node tree(nullptr, u"", u"", u"");
        random.Fill(tree, shape);
        // Attributes must not end in "?" or "/".
        std::vector<xml_node*> pending{&tree};
        while (!pending.empty()) {
            xml_node* node = pending.back();
            pending.pop_back();
            if (!node->attributes.empty() &&
                (node->attributes.back() == u'?' || node->attributes.back() == u'/')) {
                node->attributes.push_back(u'a');
            }
            for (const auto& child : node->children) pending.push_back(child.get());
        }
        xml_node root(nullptr, u"", u"", u"");
        Read(Write(tree), root);
        ASSERT_EQ(root.children.size(), 1u) << "round " << round;
        ASSERT_TRUE(SameTree(*root.children[0], tree)) << "round " << round << "\n" << Write(tree);
    }
}

// Counts what is written without keeping it: a chain a million levels deep
// has about 10^12 characters of indentation.
class CountingBuffer : public std::streambuf {
  public:
    unsigned long long count = 0;
    std::string tail;

  protected:
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        count += static_cast<unsigned long long>(n);
        tail.append(s + (n > 16 ? n - 16 : 0), s + n);
        if (tail.size() > 32) tail.erase(0, tail.size() - 32);
        return n;
    }
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const char ch = traits_type::to_char_type(c);
            xsputn(&ch, 1);
        }
        return traits_type::not_eof(c);
    }
};

TEST(DeepXml, AMillionLevelsAreWrittenAndRead) {
    const unsigned long long levels = 1'000'000;
    std::string text;
    for (unsigned long long i = 0; i < levels; ++i) text += "<a>";
    text += "bottom";
    for (unsigned long long i = 0; i < levels; ++i) text += "</a>";

    xml_node root(nullptr, u"", u"", u"");
    Read(text, root);
    ASSERT_EQ(ChainDepth(root), levels);
    const xml_node* deepest = &root;
    while (!deepest->children.empty()) deepest = deepest->children.front().get();
    EXPECT_EQ(deepest->value, u"bottom");

    CountingBuffer counter;
    std::ostream out(&counter);
    xml_parser::write_xmltree_into_file(&out, root.children.front().get(), u"");
    // Depth d < N - 1: "<a>\n" and "</a>\n" after d tabs each; the deepest
    // node "<a>bottom</a>\n" after N - 1 tabs.
    const unsigned long long n = levels;
    const unsigned long long expected = (n - 2) * (n - 1) + 9 * (n - 1) + (n - 1) + 14;
    EXPECT_EQ(counter.count, expected);
    EXPECT_EQ(counter.tail.substr(counter.tail.size() - 11), "\t</a>\n</a>\n");
}

}  // namespace
}  // namespace FilterSpace
