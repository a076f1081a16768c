// The table of input formats: every row tells its own format's first bytes
// and no other's, the table as a whole picks the right row, and an input no
// row knows is refused with a message naming every format.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "formats/format_table.h"
#include "image_io.h"

using namespace thin;

namespace {

std::vector<std::uint8_t> Bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

// The first bytes of each format, and of inputs no format may claim ("").
struct Head {
    std::string_view format;
    std::vector<std::uint8_t> bytes;
};

const std::vector<Head>& Heads() {
    static const std::vector<Head> heads = {
        {"PNG", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        {"TIFF", Bytes(std::string_view("II*\0", 4))},
        {"TIFF", Bytes(std::string_view("II+\0", 4))},
        {"TIFF", Bytes(std::string_view("MM\0*", 4))},
        {"TIFF", Bytes(std::string_view("MM\0+", 4))},
        {"JPEG", {0xFF, 0xD8, 0xFF, 0xE0}},
        {"Netpbm (PBM, PGM, PPM)", Bytes("P1")},
        {"Netpbm (PBM, PGM, PPM)", Bytes("P4\n8 8\n")},
        {"Netpbm (PBM, PGM, PPM)", Bytes("P6")},
        {"", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}},  // a PNG signature cut short
        {"", Bytes(std::string_view("II*", 3))},
        {"", Bytes(std::string_view("IM*\0", 4))},
        {"", {0xFF, 0xD8}},
        {"", Bytes("P0")},
        {"", Bytes("P7")},
        {"", Bytes("hello, world")},
    };
    return heads;
}

TEST(FormatTable, EveryRowTellsItsOwnFormatAndNoOther) {
    for (const InputFormat& row : InputFormats()) {
        bool has_head = false;
        for (const Head& head : Heads()) {
            const std::vector<std::uint8_t> first(
                head.bytes.begin(), head.bytes.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                             head.bytes.size(), kSniffBytes)));
            EXPECT_EQ(row.sniff(first), head.format == row.name)
                << row.name << " on the first bytes of "
                << (head.format.empty() ? "no format" : head.format);
            has_head |= head.format == row.name;
        }
        EXPECT_TRUE(has_head) << row.name << ": no first bytes of it in this test";
    }
}

TEST(FormatTable, FirstBytesPickTheirRowOrAreRefused) {
    for (const Head& head : Heads()) {
        if (head.format.empty()) {
            try {
                FormatOf(head.bytes);
                ADD_FAILURE() << "claimed: " << std::string(head.bytes.begin(), head.bytes.end());
            } catch (const InputError& e) {
                EXPECT_EQ(std::string(e.what()),
                          "not a PNG, TIFF, JPEG or Netpbm (PBM, PGM, PPM) image");
            }
        } else {
            EXPECT_EQ(FormatOf(head.bytes).name, head.format);
        }
    }
    try {
        FormatOf({});
        ADD_FAILURE() << "an empty input was claimed";
    } catch (const InputError& e) {
        EXPECT_EQ(std::string(e.what()), "empty file");
    }
}

}  // namespace
