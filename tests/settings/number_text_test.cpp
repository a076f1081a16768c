/*
 * Checks that text turns into 32-bit numbers and pointer-wide addresses, and back, under strict
 * rules. Each table entry takes three routes: the free function ParseInt32, an xml_node holding
 * the text as its own value, and a parent that looks the text up by key. The routes report bad
 * text differently: the free function and the keyed getter throw ParseError, while the node's own
 * getter returns false. A missing key also returns false, without a throw. Targets are preset to a
 * marker value, so a written result can be told from an untouched one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "settings/number_text.h"
#include "settings/xml_node.h"

namespace FilterSpace {
namespace {

struct ValidCase {
    std::u16string text;
    std::int32_t value;
};

// Whitespace is skipped before and after the number, one sign may precede the digits, and leading
// zeros carry no octal meaning. The last entry has more digits than a 32-bit number needs, so
// overflow has to be judged by the value and not by the digit count.
const ValidCase kValid[] = {
    {u"42", 42},
    {u" 42 ", 42},
    {u"\t\r\n42\v\f", 42},
    {u"+7", 7},
    {u"-7", -7},
    {u"0", 0},
    {u"-0", 0},
    {u"007", 7},
    {u"2147483647", 2147483647},
    {u"-2147483648", std::numeric_limits<std::int32_t>::min()},
    {u"+00000000000000000002147483647", 2147483647},
};

// 2147483648 and -2147483649 lie one step outside the two limits, while 99999999999999999999 is
// past 64 bits too, so a wider sum alone would not catch it. Whitespace counts as padding at the
// ends alone: "+ 1" and "1 000" fail, and the no-break space U+00A0 is no padding at all.
const std::u16string kInvalid[] = {
    u"",           u" ",           u"+",
    u"-",          u"1.0",         u"0x10",
    u"2147483648", u"-2147483649", u"99999999999999999999",
    u"1 000",      u"1,000",       u"+-1",
    u"--1",        u"1-",          u"a1",
    u"1a",         u"١",           u"\uFF11",  // Arabic-Indic and full-width digits
    u"1e3",        u"\u00a01",     u"+ 1",
};

TEST(NumberText, ValidTextsParse) {
    for (const auto& c : kValid) {
        EXPECT_EQ(ParseInt32(c.text), c.value) << std::string(c.text.begin(), c.text.end());

        xml_node node(nullptr, u"", u"", c.text);
        // 12345 is not among the expected values, so a match below shows that the getter wrote the
        // target.
        std::int32_t target = 12345;
        EXPECT_TRUE(node.XmlGetIntValue(target));
        EXPECT_EQ(target, c.value);

        xml_node parent(nullptr, u"", u"", u"");
        parent.XmlSetChildValueByName(u"Key", c.text, false);
        target = 12345;
        EXPECT_TRUE(parent.XmlGetChildValueByName(u"KEY", target));
        EXPECT_EQ(target, c.value);
    }
}

TEST(NumberText, InvalidTextsLeaveTargetsUnchanged) {
    for (const auto& text : kInvalid) {
        const std::string printable(text.begin(), text.end());
        EXPECT_THROW(ParseInt32(text), ParseError) << printable;

        xml_node node(nullptr, u"", u"", text);
        std::int32_t target = 12345;
        EXPECT_FALSE(node.XmlGetIntValue(target)) << printable;
        EXPECT_EQ(target, 12345);

        xml_node parent(nullptr, u"", u"", u"");
        parent.XmlSetChildValueByName(u"Key", text, false);
        target = 12345;
        EXPECT_THROW(parent.XmlGetChildValueByName(u"Key", target), ParseError) << printable;
        EXPECT_EQ(target, 12345);
    }
}

TEST(NumberText, ErrorMessageNamesTextAndKey) {
    try {
        ParseInt32(u"1.0");
        FAIL() << "no error";
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("\"1.0\""), std::string::npos) << e.what();
    }
    try {
        ParseInt32(u"2147483648");
        FAIL() << "no error";
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("out of range"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();
    }
    xml_node parent(nullptr, u"", u"", u"");
    parent.XmlSetChildValueByName(u"Width", u"w\u00e9", false);
    std::int32_t target = 0;
    try {
        parent.XmlGetChildValueByName(u"Width", target);
        FAIL() << "no error";
    } catch (const ParseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find("Width"), std::string::npos) << message;
        EXPECT_NE(message.find("\"w\xC3\xA9\""), std::string::npos)
            << message;  // UTF-8 of the text
    }
}

// Found by fuzz_number_text: a zero code unit in the text used to cut the
// message short, so it no longer named the whole text.
TEST(NumberText, ErrorMessageShowsControlCharacters) {
    // The literal is split because "\02" would be read as one octal escape. The length 4 is passed
    // since a plain pointer would end the string at the zero unit and leave " 4".
    const std::u16string text(
        u" 4\0"
        u"2",
        4);
    try {
        ParseInt32(text);
        FAIL() << "no error";
    } catch (const ParseError& e) {
        // The escape is \x with two hex digits, here 00, and the 2 after it is the text's own last
        // character.
        EXPECT_NE(std::string(e.what()).find("\" 4\\x002\""), std::string::npos) << e.what();
    }
    try {
        ParseInt32(u"1\n2");
        FAIL() << "no error";
    } catch (const ParseError& e) {
        EXPECT_NE(std::string(e.what()).find("\"1\\x0A2\""), std::string::npos) << e.what();
    }
}

TEST(NumberText, MissingKeyIsNotAnError) {
    const xml_node parent(nullptr, u"", u"", u"");
    std::int32_t target = 5;
    EXPECT_FALSE(parent.XmlGetChildValueByName(u"Width", target));
    EXPECT_EQ(target, 5);
    std::intptr_t address = 6;
    EXPECT_FALSE(parent.XmlGetChildIntPtrValueByName(u"Data", address));
    EXPECT_EQ(address, 6);
}

TEST(NumberText, FormattingIsPlainDecimal) {
    EXPECT_EQ(FormatInt32(0), u"0");
    EXPECT_EQ(FormatInt32(8), u"8");
    EXPECT_EQ(FormatInt32(-1), u"-1");
    EXPECT_EQ(FormatInt32(1000000), u"1000000");
    EXPECT_EQ(FormatInt32(std::numeric_limits<std::int32_t>::max()), u"2147483647");
    // The lowest value has no positive counterpart in 32 bits, so a formatter that negates first
    // would overflow on it.
    EXPECT_EQ(FormatInt32(std::numeric_limits<std::int32_t>::min()), u"-2147483648");
    for (std::int32_t v : {0, 1, -1, 9, 10, -10, 123456789, -987654321})
        EXPECT_EQ(ParseInt32(FormatInt32(v)), v);

    xml_node node(nullptr, u"", u"", u"");
    const std::int32_t v = -42;
    node.XmlSetIntValue(v);
    EXPECT_EQ(node.value, u"-42");
}

TEST(NumberText, AddressesRoundTripAtPointerWidth) {
    const std::intptr_t kMax = std::numeric_limits<std::intptr_t>::max();
    const std::intptr_t kMin = std::numeric_limits<std::intptr_t>::min();
    // Patterns with the top bit set are carried as negative numbers.
    const std::uintptr_t top_bit_set = std::uintptr_t(0xC0) << (8 * (sizeof(std::uintptr_t) - 1));
    // With 8-byte pointers top_bit_set is 0xC0 shifted left by 56 bits, with 4-byte ones by 24.
    // 0x80000000 changes sign with the width: 2147483648 in 64 bits, the lowest value in 32.
    const std::intptr_t patterns[] = {0,
                                      1,
                                      -1,
                                      0x7FFFFFFF,
                                      static_cast<std::intptr_t>(0x80000000u),
                                      static_cast<std::intptr_t>(top_bit_set),
                                      kMax,
                                      kMin};
    for (const std::intptr_t address : patterns) {
        xml_node node(nullptr, u"", u"", u"");
        node.XmlSetIntPtrValue(address);
        std::intptr_t back = 7;
        ASSERT_TRUE(node.XmlGetIntPtrValue(back)) << address;
        EXPECT_EQ(back, address);
        EXPECT_EQ(ParseAddress(FormatAddress(address)), address);
    }
    xml_node node(nullptr, u"", u"", u"");
    node.XmlSetIntPtrValue(static_cast<std::intptr_t>(top_bit_set));
    EXPECT_EQ(node.value.front(), u'-');
    node.XmlSetIntPtrValue(kMin);
    EXPECT_EQ(node.value, FormatAddress(kMin));

    // One bit pattern reads differently by width: 0xC0000000 is 3221225472, which fits in 64 bits,
    // but in 32 bits it is 3221225472 - 4294967296 = -1073741824. A negative text read at 64 bits
    // stays negative and does not turn back into the 32-bit address.
    if constexpr (sizeof(std::intptr_t) == 4) {
        xml_node n32(nullptr, u"", u"", u"");
        n32.XmlSetIntPtrValue(static_cast<std::intptr_t>(0xC0000000u));
        EXPECT_EQ(n32.value, u"-1073741824");
    } else {
        EXPECT_EQ(FormatAddress(static_cast<std::intptr_t>(0xC0000000u)), u"3221225472");
        EXPECT_EQ(ParseAddress(u"-1073741824"), -1073741824);
    }
}

TEST(NumberText, AddressesOutOfRangeAreRejected) {
    // One above the largest intptr_t: 2^63 or 2^31, depending on the width.
    const std::u16string beyond =
        sizeof(std::intptr_t) == 8 ? u"9223372036854775808" : u"2147483648";
    EXPECT_THROW(ParseAddress(beyond), ParseError);
    EXPECT_THROW(ParseAddress(u"0x1000"), ParseError);
    xml_node node(nullptr, u"", u"", beyond);
    std::intptr_t target = 9;
    EXPECT_FALSE(node.XmlGetIntPtrValue(target));
    EXPECT_EQ(target, 9);
    xml_node parent(nullptr, u"", u"", u"");
    parent.XmlSetChildValueByName(u"Data", u"12 34", false);
    EXPECT_THROW(parent.XmlGetChildIntPtrValueByName(u"data", target), ParseError);
    EXPECT_EQ(target, 9);
}

}  // namespace
}  // namespace FilterSpace
