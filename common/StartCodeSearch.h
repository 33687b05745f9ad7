#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define TSP_START_CODE_SSE2 1
#endif

// The one search for the start code prefix 00 00 01 that the video scanners share. Each form gives
// the offset of the first prefix that lies wholly in [p, p + n), or -1; the vector form reads no
// byte outside that range.
namespace StartCodeSearch {

inline std::int32_t FindPrefixScalar(const std::uint8_t* p, std::int32_t n) {
    if (n < 3)
        return -1;
    const std::uint8_t* q = p + 2;
    const std::uint8_t* const end = p + n;
    while (q < end) {
        q = static_cast<const std::uint8_t*>(std::memchr(q, 1, static_cast<std::size_t>(end - q)));
        if (q == nullptr)
            return -1;
        if (q[-1] == 0 && q[-2] == 0)
            return static_cast<std::int32_t>(q - 2 - p);
        // Neither of the next two bytes can end a prefix: they would need this 01 to be a zero.
        q += 3;
    }
    return -1;
}

#ifdef TSP_START_CODE_SSE2
namespace detail {
// Bit j: the byte at p + j is 01 and the two before it are 00.
inline unsigned PrefixEndMask(const std::uint8_t* p) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i one = _mm_set1_epi8(1);
    const __m128i ends = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), one);
    const __m128i z1 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 1)), zero);
    const __m128i z2 = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - 2)), zero);
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(ends, _mm_and_si128(z1, z2))));
}

inline std::int32_t LowestBit(unsigned mask) {
#if defined(__GNUC__)
    return __builtin_ctz(mask);
#else
    std::int32_t bit = 0;
    while ((mask & 1u) == 0) {
        mask >>= 1;
        ++bit;
    }
    return bit;
#endif
}
} // namespace detail

// Tests 16 possible prefix ends at a time. The last block overlaps the one before it so that no load
// reaches past the range; the ends it tests again held no prefix.
inline std::int32_t FindPrefixSse2(const std::uint8_t* p, std::int32_t n) {
    constexpr std::int32_t Lanes = 16;
    if (n < Lanes + 2)
        return FindPrefixScalar(p, n);
    std::int32_t at = 2;
    for (; at + Lanes <= n; at += Lanes) {
        if (const unsigned mask = detail::PrefixEndMask(p + at))
            return at + detail::LowestBit(mask) - 2;
    }
    if (at == n)
        return -1;
    const std::int32_t tail = n - Lanes;
    const unsigned mask = detail::PrefixEndMask(p + tail);
    return mask != 0 ? tail + detail::LowestBit(mask) - 2 : -1;
}
#endif

inline std::int32_t FindPrefix(const std::uint8_t* p, std::int32_t n) {
#ifdef TSP_START_CODE_SSE2
    return FindPrefixSse2(p, n);
#else
    return FindPrefixScalar(p, n);
#endif
}

} // namespace StartCodeSearch
