// Processor identification through CPUID.

#include "toolkit/processor.h"

#include <algorithm>
#include <array>
#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
// Stays undefined on other processor families, which lack <cpuid.h>; ExecuteCpuid then returns
// zeros for every leaf.
#define THINNING_HAVE_CPUID 1
#endif

namespace FilterSpace {

namespace {

constexpr std::uint32_t kFeatureLeaf = 1;
constexpr std::uint32_t kExtendedRangeLeaf = 0x80000000u;
constexpr std::uint32_t kFirstBrandLeaf = 0x80000002u;
constexpr std::uint32_t kLastBrandLeaf = 0x80000004u;
constexpr std::size_t kBrandBufferSize = 64;
// Four registers of four bytes. The three brand leaves fill 48 of the buffer's 64 bytes, so zeros
// remain behind them for CollapseSpaces to stop at.
constexpr std::size_t kBytesPerLeaf = 16;

bool Bit(std::uint32_t reg, int bit) {
    return ((reg >> bit) & 1u) != 0;
}

// Shifting fixes the byte order whatever the host's: 0x64636261 is stored as 'a', 'b', 'c', 'd'.
void StoreLittleEndian(std::uint32_t value, std::uint8_t* target) {
    for (int i = 0; i < 4; ++i) {
        target[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// Copies the bytes up to the first zero, dropping every space that follows
// another space, so each run of spaces leaves exactly one.
std::string CollapseSpaces(const std::array<std::uint8_t, kBrandBufferSize>& buffer) {
    std::string result;
    for (std::size_t i = 0; i < buffer.size() && buffer[i] != 0; ++i) {
        // Looks back in the input, not in the result: of three spaces in a row the first is kept
        // and the next two are dropped. Leading and trailing runs also leave one space, as nothing
        // is trimmed.
        const bool repeated_space = buffer[i] == ' ' && i > 0 && buffer[i - 1] == ' ';
        if (!repeated_space) {
            result.push_back(static_cast<char>(buffer[i]));
        }
    }
    return result;
}

}  // namespace

CpuidRegisters ExecuteCpuid(std::uint32_t leaf) {
    CpuidRegisters r;
#ifdef THINNING_HAVE_CPUID
    // __get_cpuid checks that CPUID exists and that the leaf lies within the
    // range the processor reports; otherwise it leaves the registers alone.
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(leaf, &eax, &ebx, &ecx, &edx) != 0) {
        r = {eax, ebx, ecx, edx};
    }
#else
    (void)leaf;
#endif
    return r;
}

std::string AssembleBrandString(const CpuidQuery& cpuid) {
    std::array<std::uint8_t, kBrandBufferSize> buffer{};
    const std::uint32_t highest = cpuid(kExtendedRangeLeaf).eax;
    // A highest leaf of 0 or 0x80000001 skips the loop and gives an empty string; 0x80000003 gives
    // the first 32 bytes only.
    for (std::uint32_t leaf = kFirstBrandLeaf; leaf <= kLastBrandLeaf && leaf <= highest; ++leaf) {
        const CpuidRegisters r = cpuid(leaf);
        // Leaf 0x80000003 lands at offset 16 and 0x80000004 at 32, so the last byte written is at
        // 47.
        std::uint8_t* target = buffer.data() + kBytesPerLeaf * (leaf - kFirstBrandLeaf);
        StoreLittleEndian(r.eax, target);
        StoreLittleEndian(r.ebx, target + 4);
        StoreLittleEndian(r.ecx, target + 8);
        StoreLittleEndian(r.edx, target + 12);
    }
    return CollapseSpaces(buffer);
}

bool Is_Supported_MMX() {
    return Bit(ExecuteCpuid(kFeatureLeaf).edx, 23);
}
bool Is_Supported_SSE() {
    return Bit(ExecuteCpuid(kFeatureLeaf).edx, 25);
}
bool Is_Supported_SSE2() {
    return Bit(ExecuteCpuid(kFeatureLeaf).edx, 26);
}
bool Is_Supported_SSE3() {
    return Bit(ExecuteCpuid(kFeatureLeaf).ecx, 0);
}

std::string Get_Processor_Name_Helper() {
    return AssembleBrandString(ExecuteCpuid);
}

std::u16string Get_Processor_Name() {
    const std::string name = Get_Processor_Name_Helper();
    std::u16string units(name.size(), u'\0');
    // The step through unsigned char keeps bytes from 0x80 up intact: 0xE9 becomes 0x00E9, where a
    // signed char would be extended to 0xFFE9.
    std::transform(name.begin(), name.end(), units.begin(),
                   [](char c) { return static_cast<char16_t>(static_cast<unsigned char>(c)); });
    return units;
}

}  // namespace FilterSpace
