#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "intake/kiss_bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The framer's inner loops: finding the bytes that end a run of frame bytes
// (16 or 32 at a time where SSE2 is there) and copying short runs.
namespace velkar::kiss_scan {

// Offset of the first FEND or FESC, or size when there is none.
inline std::size_t FindSpecial(const std::uint8_t* p, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
    const __m128i fesc = _mm_set1_epi8(static_cast<char>(FESC));
    auto special = [&](std::size_t at) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, fend), _mm_cmpeq_epi8(v, fesc))));
    };
    for (; i + 32 <= size; i += 32) {
        const unsigned mask = special(i) | (special(i + 16) << 16);
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
    for (; i + 16 <= size; i += 16) {
        const unsigned mask = special(i);
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask));
        }
    }
#endif
    for (; i < size; ++i) {
        if (p[i] == FEND || p[i] == FESC) {
            return i;
        }
    }
    return size;
}

// Length of the run of FENDs at the start of p.
inline std::size_t FendRun(const std::uint8_t* p, std::size_t size)
{
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i fend = _mm_set1_epi8(static_cast<char>(FEND));
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, fend))) & 0xFFFFu;
        if (other != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(other));
        }
    }
#endif
    while (i < size && p[i] == FEND) {
        ++i;
    }
    return i;
}

// memcpy for the short runs of a frame, without the start-up cost of the
// string instructions a compiler may pick for them.
inline void CopyRun(std::uint8_t* to, const std::uint8_t* from, std::size_t n)
{
    if (n >= 8) {
        std::size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            std::memcpy(to + k, from + k, 8);
        }
        std::memcpy(to + n - 8, from + n - 8, 8);
        return;
    }
    for (std::size_t k = 0; k < n; ++k) {
        to[k] = from[k];
    }
}

}  // namespace velkar::kiss_scan
