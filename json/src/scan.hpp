// Finding the end of a plain run inside a JSON string: the first quote, backslash or control character. Both
// the reader and the writer stop at the same bytes, and most strings are long plain runs, so this goes sixteen
// bytes at a time where the machine allows.
#pragma once

#include <cstddef>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/partial_load.hpp"

namespace json::detail {

#if defined(__SSE2__)
// Bit k set where byte k of the block is '"', '\\' or below 0x20.
inline unsigned stop_mask(__m128i x) {
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i control = _mm_set1_epi8(0x1F);
    __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)),
                                _mm_cmpeq_epi8(_mm_max_epu8(x, control), control));
    return static_cast<unsigned>(_mm_movemask_epi8(stop));
}
#endif

inline bool stops_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Index of the first byte at or after `i` that is '"', '\\' or below 0x20, or `n`. Sets `high` when a byte at
// or above 0x80 was passed, so that callers check UTF-8 only for text that is not plain ASCII.
inline std::size_t scan_plain(const char* s, std::size_t i, std::size_t n, bool& high) {
#if defined(__SSE2__)
    while (i + 16 <= n) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        unsigned stop = stop_mask(x);
        auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(x));
        if (stop != 0) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(stop));
            if (high_mask & ((1u << first) - 1)) high = true;
            return i + first;
        }
        if (high_mask) high = true;
        i += 16;
    }
#endif
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (stops_run(c)) return i;
        if (c >= 0x80) high = true;
    }
    return n;
}

// The same scan, copying the run it passes to `o` on the way: the bytes are loaded once for both. Blocks of
// sixteen are stored whole, so bytes past the run's end may be written too: `o` needs room for n - i bytes. With
// `wide_tail`, the last bytes before `n` go as one block as well, put together without reading past `n`: then
// `o` needs room for sixteen bytes more.
template <bool wide_tail = false>
inline std::size_t copy_plain(const char* s, std::size_t i, std::size_t n, char* o, bool& high) {
#if defined(__SSE2__)
    auto block = [&](__m128i x, unsigned& first) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), x);
        unsigned stop = stop_mask(x);
        auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(x));
        if (stop == 0) {
            if (high_mask) high = true;
            return false;
        }
        first = static_cast<unsigned>(__builtin_ctz(stop));
        if (high_mask & ((1u << first) - 1)) high = true;
        return true;
    };
    unsigned first = 0;
    while (i + 16 <= n) {
        if (block(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)), first)) return i + first;
        i += 16;
        o += 16;
    }
    if constexpr (wide_tail) {
        if (i == n) return n;
        // The zeros after the tail are control characters: a stop at n or later is none.
        block(base::load_partial(s + i, n - i), first);
        return i + first < n ? i + first : n;
    }
#endif
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (stops_run(c)) return i;
        if (c >= 0x80) high = true;
        *o++ = static_cast<char>(c);
    }
    return n;
}

}  // namespace json::detail
