// The last bytes of a text, fewer than sixteen, as one SSE block with zeros after them, read without passing the
// text's end: for the block scans of the UTF-8 check and of the JSON writer. Copying the bytes into a zeroed block
// first would make the block's load wait for their stores, which the processor cannot forward from several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace base {

#if defined(__SSE2__)
inline __m128i load_partial(const void* text, std::size_t n) {
    const auto* s = static_cast<const unsigned char*>(text);
    auto word = [s]<class W>(W, std::size_t at) {
        W w;
        std::memcpy(&w, s + at, sizeof w);
        return static_cast<std::uint64_t>(w);
    };
    std::uint64_t lo = 0, hi = 0;
    // Each half from two loads that may overlap, the second moved down past the bytes that the first holds (in
    // two steps, as a shift by the whole width would be undefined); the three shortest lengths byte by byte, from
    // places that coincide when the text is shorter. One branch for each range of lengths, none within it.
    if (n >= 8) {
        lo = word(std::uint64_t{}, 0);
        hi = word(std::uint64_t{}, n - 8) >> 1 >> (8 * (16 - n) - 1);
    } else if (n >= 4) {
        lo = word(std::uint32_t{}, 0) | (word(std::uint32_t{}, n - 4) >> 1 >> (8 * (8 - n) - 1)) << 32;
    } else if (n > 0) {
        lo = std::uint64_t{s[0]} | (std::uint64_t{s[n / 2]} << (8 * (n / 2))) |
             (std::uint64_t{s[n - 1]} << (8 * (n - 1)));
    }
    return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
#endif

}  // namespace base
