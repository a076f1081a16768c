/*
 * Checks the base64 codec and the conversions between 16-bit text and byte strings. The encoder
 * pads its last group; the decoder works on whole groups of four characters and treats padding as
 * zero bits, so the decoded length is a multiple of three and a caller must know the true length.
 * Decode wraps the raw-array interface for the tests, while the text tests cover code units above
 * 0xFF and embedded zeros.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/text.h"

namespace FilterSpace {
namespace {

// Takes ownership of the array that base64 allocates and copies all of it, bytes past length
// included: "Zm9vYmF" has 7 characters, so the array has 21 / 4 = 5 bytes while length is 3. A
// null pointer gives an empty vector.
std::vector<std::uint8_t> Decode(const std::string& text, std::int32_t& length) {
    std::uint8_t* data = nullptr;
    length = -1;
    base64(text, data, length);
    const std::unique_ptr<std::uint8_t[]> owned(data);
    if (data == nullptr) return {};
    // The array has (3 * L) / 4 bytes, whatever `length` says.
    return {data, data + (3 * text.size()) / 4};
}

TEST(Base64, EncodesWithPadding) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    const Case cases[] = {
        {{0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00}, "AAAAAP///wA="},
        {{0xFF}, "/w=="},
        {{0xFF, 0xFF}, "//8="},
        {{0xFF, 0xFF, 0xFF}, "////"},
        {{}, ""},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{'f', 'o', 'o', 'b', 'a'}, "Zm9vYmE="},
        {{0xFB, 0xEF, 0xBE}, "++++"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(base64(c.bytes.data(), static_cast<std::int32_t>(c.bytes.size())), c.text);
    const std::uint8_t byte = 1;
    EXPECT_EQ(base64(&byte, -5), "");
}

TEST(Base64, EncodesEveryByteValue) {
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    const std::string text = base64(all.data(), 256);
    // 256 bytes are 85 groups of three and one byte over, so 86 groups: 86 * 4 = 344 characters,
    // and 86 * 3 = 258 bytes on the way back.
    EXPECT_EQ(text.size(), 344u);
    EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
    EXPECT_EQ(text.substr(text.size() - 8), "/P3+/w==");
    std::int32_t length = 0;
    const auto back = Decode(text, length);
    ASSERT_EQ(length, 258);  // the padded group still yields three bytes
    EXPECT_TRUE(std::equal(all.begin(), all.end(), back.begin()));
}

TEST(Base64, DecodesWholeGroupsWithoutRemovingPadding) {
    struct Case {
        std::string text;
        std::int32_t length;
        std::vector<std::uint8_t> bytes;  // the whole array
    };
    // In "Zm 9v" the group is Z, m, space, 9, or 25, 38, 0, 61; these six-bit values join to 66 60
    // 3D in hex, and the v is left over.
    const Case cases[] = {
        {"AAAAAP///wA=", 9, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0}},
        {"/w==", 3, {0xFF, 0, 0}},
        {"//8=", 3, {0xFF, 0xFF, 0}},
        {"Zm9vYmFy", 6, {'f', 'o', 'o', 'b', 'a', 'r'}},
        {"Zm9vY", 3, {'f', 'o', 'o'}},          // the fifth character is ignored
        {"Zm9vYmF", 3, {'f', 'o', 'o', 0, 0}},  // so are a sixth and seventh
        {"Zm", 0, {0}},                         // an array, but no decoded byte
        {"Zm9", 0, {0, 0}},
        {"Zm 9v", 3, {0x66, 0x60, 0x3D}},  // the space is a 0 and shifts the rest
        {"====", 3, {0, 0, 0}},
        {"\xFF\x80!*", 3, {0, 0, 0}},  // outside the alphabet: all 0
    };
    for (const auto& c : cases) {
        std::int32_t length = 0;
        EXPECT_EQ(Decode(c.text, length), c.bytes) << c.text;
        EXPECT_EQ(length, c.length) << c.text;
    }
}

TEST(Base64, ShortTextsMakeNoArray) {
    for (const std::string text : {"", "Q"}) {
        std::uint8_t sentinel = 0;
        // (3 * L) / 4 is 0 for these lengths, so the pointer has to keep its old value; length is
        // still set.
        std::uint8_t* data = &sentinel;
        std::int32_t length = 99;
        base64(text, data, length);
        EXPECT_EQ(data, &sentinel) << text;
        EXPECT_EQ(length, 0);
    }
}

TEST(Base64, RoundTripsEveryLength) {
    std::vector<std::uint8_t> bytes;
    for (int n = 0; n < 40; ++n) {
        const std::string text = base64(bytes.data(), static_cast<std::int32_t>(bytes.size()));
        EXPECT_EQ(text.size(), 4 * ((bytes.size() + 2) / 3));
        std::int32_t length = 0;
        const auto back = Decode(text, length);
        EXPECT_EQ(static_cast<std::size_t>(length), 3 * ((bytes.size() + 2) / 3));
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), back.begin())) << n;
        // Added after the checks, so the array holds n bytes in round n.
        bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
    }
}

TEST(Text, NarrowingKeepsTheLowByte) {
    EXPECT_EQ(StringTostring(u"\u00e9"), "\xE9");
    // 0x0151 loses its high byte and leaves 0x51, the letter Q.
    EXPECT_EQ(StringTostring(u"\u0151"), "Q");
    EXPECT_EQ(StringTostring(u"Width"), "Width");
    EXPECT_EQ(StringTostring(std::u16string(u"a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(StringTostring(u""), "");
}

TEST(Text, WideningIsLatin1) {
    EXPECT_EQ(stringToString("AAAAAP///wA="), u"AAAAAP///wA=");
    // Bytes from 0x80 up must not be sign-extended where char is signed: 0x80 becomes U+0080, not
    // U+FF80.
    EXPECT_EQ(stringToString("\xE9\x80\xFF"), u"\u00e9\u0080\u00ff");
    EXPECT_EQ(stringToString(std::string("x\0y", 3)), std::u16string(u"x\0y", 3));
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    EXPECT_EQ(StringTostring(stringToString(all)), all);
}

TEST(Text, CharstringIsZeroTerminated) {
    const std::unique_ptr<char[]> empty(StringToCharstring(u""));
    EXPECT_EQ(empty[0], '\0');
    const std::unique_ptr<char[]> text(StringToCharstring(u"Pin\u0151"));
    // Comparing five bytes takes in the terminator after the four characters.
    EXPECT_EQ(std::string(text.get(), 5), std::string("PinQ\0", 5));
}

}  // namespace
}  // namespace FilterSpace
