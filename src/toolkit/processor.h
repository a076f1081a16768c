#pragma once
// Processor identification: the brand string and the MMX to SSE3 feature
// tests, stand-alone utilities of the toolkit that the filter does not call
// (the instruction sets the pass kernels need are cpu/cpu.h's). Each call
// executes CPUID again. Where there is no CPUID (another processor family,
// or an x86 too old to have it) the tests give false and the name is empty.

#include <cstdint>
#include <functional>
#include <string>

namespace FilterSpace {

bool Is_Supported_MMX();   // leaf 1, EDX bit 23
bool Is_Supported_SSE();   // leaf 1, EDX bit 25
bool Is_Supported_SSE2();  // leaf 1, EDX bit 26
bool Is_Supported_SSE3();  // leaf 1, ECX bit 0

// The brand string with every run of spaces collapsed to one space.
std::string Get_Processor_Name_Helper();
// The same as UTF-16 code units (each byte one code unit).
std::u16string Get_Processor_Name();

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// One CPUID query: the registers of a leaf, all zero when it is unsupported.
using CpuidQuery = std::function<CpuidRegisters(std::uint32_t leaf)>;

// The processor's CPUID (all zero registers where there is none).
CpuidRegisters ExecuteCpuid(std::uint32_t leaf);

// Builds the brand string from the extended leaves 0x80000002 to 0x80000004
// that `cpuid` reports through leaf 0x80000000, collapsing runs of spaces.
// Get_Processor_Name_Helper is this applied to ExecuteCpuid.
std::string AssembleBrandString(const CpuidQuery& cpuid);

}  // namespace FilterSpace
