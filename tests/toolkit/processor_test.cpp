// Processor identification: the brand string assembled from made-up CPUID
// registers, and the real processor's answers.

#include <gtest/gtest.h>

#include "toolkit/processor.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace FilterSpace {
namespace {

// A made-up processor: `highest` answers leaf 0x80000000 and the brand text
// (up to 48 bytes, zero-padded) fills leaves 0x80000002 to 0x80000004.
struct FakeProcessor {
    // Setting it below 0x80000004 plays a processor that lacks some or all of the brand leaves.
    std::uint32_t highest;
    std::string brand;
    // Leaves in the order they were asked for, so a test can check the queries as well as the
    // text.
    std::vector<std::uint32_t> queried;

    // Packs four characters with the first in the lowest byte, so "ABCD" becomes 0x44434241.
    // Positions past the end of the text give zero bytes.
    static std::uint32_t Word(const std::string& text, std::size_t offset) {
        std::uint32_t w = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::size_t at = offset + i;
            // The cast to an unsigned byte keeps a character above 0x7F from spreading its sign
            // into the higher bytes of the word.
            const auto byte = at < text.size() ? static_cast<std::uint8_t>(text[at]) : 0;
            w |= static_cast<std::uint32_t>(byte) << (8 * i);
        }
        return w;
    }

    CpuidRegisters operator()(std::uint32_t leaf) {
        queried.push_back(leaf);
        if (leaf == 0x80000000u) {
            return {highest, 0x68747541, 0x444D4163, 0x69746E65};
        }
        if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
            // Each leaf carries 16 bytes: 0x80000003 starts at byte 16 and covers 16 to 31.
            const std::size_t base = 16 * (leaf - 0x80000002u);
            return {Word(brand, base), Word(brand, base + 4), Word(brand, base + 8),
                    Word(brand, base + 12)};
        }
        // Every other leaf answers with all bits set, so text wrongly taken from one would show in
        // the result.
        return {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    }

    std::string Assemble() {
        // The lambda refers back to this object, so the leaves it is asked for are recorded in
        // this object's list.
        return AssembleBrandString([this](std::uint32_t leaf) { return (*this)(leaf); });
    }
};

const std::string kFortyEight = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstu";

TEST(BrandString, MadeUpProcessors) {
    // 48 characters and the closing zero. The literal is repeated because sizeof on the
    // std::string above would not give the text length.
    static_assert(sizeof("ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstu") == 49);
    struct Case {
        const char* what;
        std::uint32_t highest;
        std::string brand;
        std::string expected;
    };
    // Runs of spaces shrink to one, at the start and end too, rather than being trimmed away. A
    // highest leaf of 0x80000003 leaves two brand leaves, so 32 of the 48 characters remain. The
    // last row passes the length 5 explicitly; without it the string would already end at its
    // inner zero.
    const std::vector<Case> cases = {
        {"no extended leaves", 0, "Ignored CPU", ""},
        {"highest leaf just below the brand leaves", 0x80000001u, "Ignored CPU", ""},
        {"two brand leaves only", 0x80000003u, kFortyEight, kFortyEight.substr(0, 32)},
        {"leading run and doubled space", 0x80000004u, "    Intel(R)  Xeon(R)   CPU",
         " Intel(R) Xeon(R) CPU"},
        {"trailing spaces reduced to one", 0x80000004u, "Core     ", "Core "},
        {"48 bytes without a zero", 0x80000004u, kFortyEight, kFortyEight},
        {"long run of spaces before the last word", 0x80000008u,
         "Quad  Core   Processor                        X", "Quad Core Processor X"},
        {"text ends at the first zero", 0x80000004u, std::string("AB\0CD", 5), "AB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeProcessor cpu{c.highest, c.brand, {}};
        EXPECT_EQ(cpu.Assemble(), c.expected);
    }
}

TEST(BrandString, QueriesOnlyLeavesTheProcessorReports) {
    FakeProcessor three{0x80000003u, kFortyEight, {}};
    three.Assemble();
    EXPECT_EQ(three.queried, (std::vector<std::uint32_t>{0x80000000u, 0x80000002u, 0x80000003u}));

    // One below the first extended leaf: the only query is the one that asks for the highest leaf.
    FakeProcessor none{0x7FFFFFFFu, kFortyEight, {}};
    EXPECT_EQ(none.Assemble(), "");
    EXPECT_EQ(none.queried, (std::vector<std::uint32_t>{0x80000000u}));
}

TEST(ThisProcessor, HasANameWithoutSpaceRuns) {
    const std::string name = Get_Processor_Name_Helper();
#if defined(__x86_64__) || defined(__i386__)
    ASSERT_FALSE(name.empty());
#endif
    EXPECT_EQ(name.find("  "), std::string::npos);
    EXPECT_EQ(name.find('\0'), std::string::npos);
    // Three leaves of 16 bytes are the most a name can hold.
    EXPECT_LE(name.size(), 48u);

    const std::u16string wide = Get_Processor_Name();
    // The loop indexes the wide name by the length of the narrow one, so a difference must stop
    // the test here.
    ASSERT_EQ(wide.size(), name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Going through unsigned char keeps a byte such as 0xAE as 0x00AE; where char is signed, a
        // direct cast would give 0xFFAE.
        EXPECT_EQ(wide[i], static_cast<char16_t>(static_cast<unsigned char>(name[i])));
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The compiler's own feature detection reads the same CPUID bits.
TEST(ThisProcessor, FeatureTestsAgreeWithTheCompiler) {
    // Fills the feature data that the __builtin_cpu_supports calls below read.
    __builtin_cpu_init();
    EXPECT_TRUE(Is_Supported_SSE2());
    // The builtin returns an int that is nonzero for yes, so it is turned into a bool before the
    // comparison.
    EXPECT_EQ(Is_Supported_MMX(), __builtin_cpu_supports("mmx") != 0);
    EXPECT_EQ(Is_Supported_SSE(), __builtin_cpu_supports("sse") != 0);
    EXPECT_EQ(Is_Supported_SSE2(), __builtin_cpu_supports("sse2") != 0);
    EXPECT_EQ(Is_Supported_SSE3(), __builtin_cpu_supports("sse3") != 0);
}
#else
// On other architectures the same functions still exist and answer no, with an empty name, so
// callers need no condition of their own.
TEST(ThisProcessor, NoCpuidMeansNoFeatures) {
    EXPECT_FALSE(Is_Supported_MMX());
    EXPECT_FALSE(Is_Supported_SSE());
    EXPECT_FALSE(Is_Supported_SSE2());
    EXPECT_FALSE(Is_Supported_SSE3());
    EXPECT_EQ(Get_Processor_Name_Helper(), "");
}
#endif

}  // namespace
}  // namespace FilterSpace
