/*
 * Checks how an xml_node finds, changes, adds and removes its children by name. Lookup ignores
 * case, looks at direct children and takes the first match in order; getters, setters and removal
 * share this, so a later duplicate stays untouched until the earlier one is gone. A miss returns
 * false or an empty string and leaves the target alone, while a setter creates the child instead.
 * Case folding follows the global C++ locale, which the last fixture restores after its test.
 */
#include <gtest/gtest.h>

#include <locale>
#include <string>

#include "settings/xml_node.h"

namespace FilterSpace {
namespace {

// Two children whose names differ only in case, in this order.
class TwoWidths : public ::testing::Test {
  protected:
    // root is set up by its default member initialiser before this body runs, although it is
    // declared further down.
    TwoWidths() {
        root.XmlAddTag(u"Width")->value = u"1";
        root.XmlAddTag(u"WIDTH")->value = u"2";
    }
    xml_node* First() const { return root.children[0].get(); }
    xml_node* Second() const { return root.children[1].get(); }

    xml_node root{nullptr, u"", u"", u""};
};

TEST_F(TwoWidths, QueriesTakeTheFirstMatchInAnyCase) {
    // WIDTH is the second child's exact name and still gives the first child: order decides, not
    // the closer spelling.
    for (const std::u16string tag : {u"width", u"WIDTH", u"Width", u"wIdTh"}) {
        EXPECT_TRUE(root.XmlIsChildExist(tag));
        xml_node* found = nullptr;
        EXPECT_TRUE(root.XmlGetChildByName(found, tag));
        EXPECT_EQ(found, First());
        std::u16string text = u"untouched";
        EXPECT_TRUE(root.XmlGetChildValueByName(tag, text));
        EXPECT_EQ(text, u"1");
        std::int32_t number = 0;
        EXPECT_TRUE(root.XmlGetChildValueByName(tag, number));
        EXPECT_EQ(number, 1);
        std::intptr_t address = 0;
        EXPECT_TRUE(root.XmlGetChildIntPtrValueByName(tag, address));
        EXPECT_EQ(address, 1);
        EXPECT_EQ(root.XmlGetChildStringValueByName(tag), u"1");
    }
}

TEST_F(TwoWidths, MissLeavesOutParametersUnchanged) {
    for (const std::u16string tag : {u"Widt", u"Widths", u"", u"Height"}) {
        EXPECT_FALSE(root.XmlIsChildExist(tag));
        xml_node* found = &root;
        EXPECT_FALSE(root.XmlGetChildByName(found, tag));
        EXPECT_EQ(found, &root);
        std::u16string text = u"untouched";
        EXPECT_FALSE(root.XmlGetChildValueByName(tag, text));
        EXPECT_EQ(text, u"untouched");
        EXPECT_EQ(root.XmlGetChildStringValueByName(tag), u"");
    }
}

TEST_F(TwoWidths, SettersActOnTheFirstMatch) {
    root.XmlSetChildValueByName(u"width", u"10", false);
    // With the last argument true an existing value is kept, so 11 is dropped and 10 remains.
    root.XmlSetChildValueByName(u"WIDTH", 11, true);
    EXPECT_EQ(First()->value, u"10");
    root.XmlSetChildValueByName(u"wIDTH", 12);
    EXPECT_EQ(First()->value, u"12");
    EXPECT_EQ(Second()->value, u"2");
    EXPECT_EQ(root.children.size(), 2u);
}

TEST_F(TwoWidths, RemoveTakesOnlyTheFirst) {
    root.XmlAddTag(u"Height");
    root.XmlRemoveChildByName(u"width");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_EQ(root.children[0]->name, u"WIDTH");
    EXPECT_EQ(root.children[1]->name, u"Height");
    root.XmlRemoveChildByName(u"nothing");
    EXPECT_EQ(root.children.size(), 2u);
    // The first call takes WIDTH, which has moved to the front; the second finds no match and
    // changes nothing.
    root.XmlRemoveChildByName(u"Width");
    root.XmlRemoveChildByName(u"Width");
    ASSERT_EQ(root.children.size(), 1u);
    EXPECT_EQ(root.children[0]->name, u"Height");
}

TEST(XmlNode, KeepPreviousSetsOnlyWhenAbsent) {
    // The flag makes no difference while the child is absent; it matters on the second call, where
    // 9 replaces 5 if keep is false.
    for (const bool keep : {false, true}) {
        xml_node root(nullptr, u"", u"", u"");
        root.XmlSetChildValueByName(u"Limit", u"5", keep);
        ASSERT_EQ(root.children.size(), 1u) << keep;
        EXPECT_EQ(root.children[0]->name, u"Limit");  // the tag's own case is kept
        EXPECT_EQ(root.children[0]->value, u"5");
        EXPECT_EQ(root.children[0]->parent, &root);
        EXPECT_TRUE(root.children[0]->attributes.empty());

        root.XmlSetChildValueByName(u"LIMIT", 9, keep);
        ASSERT_EQ(root.children.size(), 1u) << keep;
        EXPECT_EQ(root.children[0]->value, keep ? u"5" : u"9");
    }
}

TEST(XmlNode, AddTagAlwaysAppends) {
    xml_node root(nullptr, u"", u"", u"");
    xml_node* a = root.XmlAddTag(u"Pin");
    xml_node* b = root.XmlAddTag(u"Pin");
    ASSERT_EQ(root.children.size(), 2u);
    EXPECT_NE(a, b);
    EXPECT_EQ(root.children[0].get(), a);
    EXPECT_EQ(root.children[1].get(), b);
    for (const auto& child : root.children) {
        EXPECT_EQ(child->name, u"Pin");
        EXPECT_EQ(child->parent, &root);
        EXPECT_TRUE(child->value.empty());
        EXPECT_TRUE(child->attributes.empty());
    }
}

TEST(XmlNode, OnlyDirectChildrenAreSearched) {
    xml_node root(nullptr, u"", u"", u"");
    root.XmlAddTag(u"Pin")->XmlSetChildValueByName(u"Width", 3);
    EXPECT_FALSE(root.XmlIsChildExist(u"Width"));
}

// Upper-casing follows the global C++ locale: the classic locale folds
// ASCII letters only, a UTF-8 locale folds Latin-1 and beyond.
class GlobalLocale : public ::testing::Test {
  protected:
    // The global locale belongs to the whole process, so it is put back here, also when the test
    // is skipped or fails.
    ~GlobalLocale() override { std::locale::global(saved_); }
    std::locale saved_ = std::locale();
};

TEST_F(GlobalLocale, MatchingFollowsTheLocalesUpperCase) {
    xml_node root(nullptr, u"", u"", u"");
    root.XmlAddTag(u"\u00e9p\u0151let");  // "épőlet"
    std::locale::global(std::locale::classic());
    EXPECT_TRUE(root.XmlIsChildExist(u"\u00e9P\u0151LET"));
    // The classic locale leaves é as it is, so É does not match, while the ASCII letters still
    // fold.
    EXPECT_FALSE(root.XmlIsChildExist(u"\u00c9P\u0150LET"));
    try {
        std::locale::global(std::locale("C.UTF-8"));
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no C.UTF-8 locale on this machine";
    }
    // The same child now matches, so names are folded under the locale in force at the lookup, not
    // the one in force when the child was added.
    EXPECT_TRUE(root.XmlIsChildExist(u"\u00c9P\u0150LET"));
    // A character outside the 16-bit range is matched exactly.
    root.XmlAddTag(u"\U0001D400x");
    EXPECT_TRUE(root.XmlIsChildExist(u"\U0001D400X"));
}

}  // namespace
}  // namespace FilterSpace
