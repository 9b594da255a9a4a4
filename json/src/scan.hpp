// Finding the end of a plain run inside a JSON string: the first quote, backslash or control character. Both
// the reader and the writer stop at the same bytes, and most strings are long plain runs, so this goes sixteen
// bytes at a time where the machine allows.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace json::detail {

// Index of the first byte at or after `i` that is '"', '\\' or below 0x20, or `n`. Sets `high` when a byte at
// or above 0x80 was passed, so that callers check UTF-8 only for text that is not plain ASCII.
inline std::size_t scan_plain(const char* s, std::size_t i, std::size_t n, bool& high) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    while (i + 16 <= n) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                    _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
        auto stop_mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(x));
        if (stop_mask != 0) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(stop_mask));
            if (high_mask & ((1u << first) - 1)) high = true;
            return i + first;
        }
        if (high_mask) high = true;
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\' || c < 0x20) return i;
        if (c >= 0x80) high = true;
    }
    return n;
}

}  // namespace json::detail
