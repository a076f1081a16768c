#pragma once
// Lane types of the x86 word kernels: 4 words in an AVX2 register, 8 in an
// AVX-512 register. Included only by translation units compiled for those
// instruction sets; internal linkage like word_kernel_impl.h.

#include <immintrin.h>

#include <cstdint>

#include "thinning/word_lanes.h"

namespace FilterSpace {
namespace {

#if defined(__AVX2__)
using Words4 = unsigned long long __attribute__((vector_size(32)));

struct Avx2Lanes {
    using V = Words4;
    static constexpr int kWords = 4;
    // Reverses the bytes of each 64-bit lane (the shuffle works per 128 bits).
    THINNING_INLINE static __m256i SwapBytes(__m256i v) {
        const __m256i order =
            _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2,
                             1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
        return _mm256_shuffle_epi8(v, order);
    }
    THINNING_INLINE static V Load(const std::uint8_t* p) {
        return (V)SwapBytes(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    }
    THINNING_INLINE static bool None(V v) {
        return _mm256_testz_si256((__m256i)v, (__m256i)v) != 0;
    }
    THINNING_INLINE static bool All(V v) {
        return _mm256_testc_si256((__m256i)v, _mm256_set1_epi64x(-1)) != 0;
    }
    THINNING_INLINE static V Splat(Word v) {
        return (V)_mm256_set1_epi64x(static_cast<long long>(v));
    }
    // Lanes [before3, v0, v1, v2] and [v1, v2, v3, after0].
    THINNING_INLINE static V Before(V v, V before) {
        const __m256i mid = _mm256_permute2x128_si256((__m256i)before, (__m256i)v, 0x21);
        return (V)_mm256_alignr_epi8((__m256i)v, mid, 8);
    }
    THINNING_INLINE static V After(V v, V after) {
        const __m256i mid = _mm256_permute2x128_si256((__m256i)v, (__m256i)after, 0x21);
        return (V)_mm256_alignr_epi8(mid, (__m256i)v, 8);
    }
    THINNING_INLINE static Word FirstBit(V v) { return v[0] >> 63; }
    THINNING_INLINE static Word LastBit(V v) { return v[3] & 1U; }
    THINNING_INLINE static std::int32_t OrInto(std::uint8_t* dest, V removals) {
        auto* d = reinterpret_cast<__m256i*>(dest);
        _mm256_storeu_si256(d,
                            _mm256_or_si256(_mm256_loadu_si256(d), SwapBytes((__m256i)removals)));
        return static_cast<std::int32_t>(
            __builtin_popcountll(removals[0]) + __builtin_popcountll(removals[1]) +
            __builtin_popcountll(removals[2]) + __builtin_popcountll(removals[3]));
    }
};
#endif

#if defined(__AVX512F__) && defined(__AVX512BW__)
using Words8 = unsigned long long __attribute__((vector_size(64)));

struct Avx512Lanes {
    using V = Words8;
    static constexpr int kWords = 8;
    THINNING_INLINE static __m512i SwapBytes(__m512i v) {
        // Byte k of the result is byte 7 - k of its 64-bit lane (the shuffle
        // indexes within 128 bits).
        const __m512i order = _mm512_set_epi64(
            0x08090A0B0C0D0E0FLL, 0x0001020304050607LL, 0x08090A0B0C0D0E0FLL, 0x0001020304050607LL,
            0x08090A0B0C0D0E0FLL, 0x0001020304050607LL, 0x08090A0B0C0D0E0FLL, 0x0001020304050607LL);
        return _mm512_shuffle_epi8(v, order);
    }
    THINNING_INLINE static V Load(const std::uint8_t* p) {
        return (V)SwapBytes(_mm512_loadu_si512(p));
    }
    THINNING_INLINE static bool None(V v) {
        return _mm512_test_epi64_mask((__m512i)v, (__m512i)v) == 0;
    }
    THINNING_INLINE static bool All(V v) {
        return _mm512_cmpneq_epi64_mask((__m512i)v, _mm512_set1_epi64(-1)) == 0;
    }
    THINNING_INLINE static V Splat(Word v) {
        return (V)_mm512_set1_epi64(static_cast<long long>(v));
    }
    // Lanes [before7, v0, ..., v6] and [v1, ..., v7, after0].
    THINNING_INLINE static V Before(V v, V before) {
        return (V)_mm512_maskz_alignr_epi64(0xFF, (__m512i)v, (__m512i)before, 7);
    }
    THINNING_INLINE static V After(V v, V after) {
        return (V)_mm512_maskz_alignr_epi64(0xFF, (__m512i)after, (__m512i)v, 1);
    }
    THINNING_INLINE static Word FirstBit(V v) { return v[0] >> 63; }
    THINNING_INLINE static Word LastBit(V v) { return v[7] & 1U; }
    THINNING_INLINE static std::int32_t OrInto(std::uint8_t* dest, V removals) {
        _mm512_storeu_si512(
            dest, _mm512_or_si512(_mm512_loadu_si512(dest), SwapBytes((__m512i)removals)));
        std::int32_t count = 0;
        for (int i = 0; i < kWords; ++i) count += __builtin_popcountll(removals[i]);
        return count;
    }
};
#endif

}  // namespace
}  // namespace FilterSpace
