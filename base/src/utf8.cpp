// Strict UTF-8 checking. Texts in several scripts mix short ASCII runs with two-, three- and four-byte
// characters, which a byte-by-byte check pays for in mispredicted branches; the block check classifies sixteen
// bytes at once by table look-ups on their nibbles (the method of Keiser and Lemire), whatever their mix.
#include "base/utf8.hpp"

#include <cstdint>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__SSE2__)
#include <immintrin.h>

#include "base/partial_load.hpp"
#define BASE_UTF8_BLOCKS 1
#endif

namespace base {

bool valid_utf8_scalar(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            // Eight ASCII bytes at a time.
            while (i + 8 <= n) {
                std::uint64_t w;
                std::memcpy(&w, s + i, 8);
                if (w & 0x8080808080808080u) break;
                i += 8;
            }
            while (i < n && s[i] < 0x80) ++i;
            continue;
        }
        if (c < 0xE0) {
            if (c < 0xC2 || i + 1 >= n || (s[i + 1] & 0xC0) != 0x80) return false;
            i += 2;
        } else if (c < 0xF0) {
            if (i + 2 >= n) return false;
            unsigned char b1 = s[i + 1], b2 = s[i + 2];
            if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return false;
            if ((c == 0xE0 && b1 < 0xA0) || (c == 0xED && b1 > 0x9F)) return false;
            i += 3;
        } else {
            if (c > 0xF4 || i + 3 >= n) return false;
            unsigned char b1 = s[i + 1], b2 = s[i + 2], b3 = s[i + 3];
            if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) return false;
            if ((c == 0xF0 && b1 < 0x90) || (c == 0xF4 && b1 > 0x8F)) return false;
            i += 4;
        }
    }
    return true;
}

#if defined(BASE_UTF8_BLOCKS)
namespace {

// What a pair of bytes (the previous one and this one) can be wrong by; a pair is wrong when all three look-ups
// (the previous byte's high and low nibble, this byte's high nibble) agree on one bit.
constexpr std::uint8_t kTooShort = 1 << 0;     // a lead byte not followed by a continuation byte
constexpr std::uint8_t kTooLong = 1 << 1;      // a continuation byte after an ASCII one
constexpr std::uint8_t kOverlong3 = 1 << 2;    // E0 80..9F
constexpr std::uint8_t kTooLarge = 1 << 3;     // F4 90..BF, F5.. 90..BF
constexpr std::uint8_t kSurrogate = 1 << 4;    // ED A0..BF
constexpr std::uint8_t kOverlong2 = 1 << 5;    // C0 or C1, then a continuation byte
constexpr std::uint8_t kTooLarge1000 = 1 << 6; // F5.. 80..8F
constexpr std::uint8_t kOverlong4 = 1 << 6;    // F0 80..8F
constexpr std::uint8_t kTwoConts = 1 << 7;     // a continuation after a continuation: right only as a third or fourth byte
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoConts;

#define BASE_B(x) static_cast<char>(x)

__attribute__((target("ssse3"))) inline __m128i classify(__m128i input, __m128i prev_input) {
    const __m128i low_nibble = _mm_set1_epi8(0x0F);
    const __m128i byte1_high = _mm_setr_epi8(
        BASE_B(kTooLong), BASE_B(kTooLong), BASE_B(kTooLong), BASE_B(kTooLong), BASE_B(kTooLong), BASE_B(kTooLong),
        BASE_B(kTooLong), BASE_B(kTooLong), BASE_B(kTwoConts), BASE_B(kTwoConts), BASE_B(kTwoConts), BASE_B(kTwoConts),
        BASE_B(kTooShort | kOverlong2), BASE_B(kTooShort), BASE_B(kTooShort | kOverlong3 | kSurrogate),
        BASE_B(kTooShort | kTooLarge | kTooLarge1000 | kOverlong4));
    const __m128i byte1_low = _mm_setr_epi8(
        BASE_B(kCarry | kOverlong3 | kOverlong2 | kOverlong4), BASE_B(kCarry | kOverlong2), BASE_B(kCarry),
        BASE_B(kCarry), BASE_B(kCarry | kTooLarge), BASE_B(kCarry | kTooLarge | kTooLarge1000),
        BASE_B(kCarry | kTooLarge | kTooLarge1000), BASE_B(kCarry | kTooLarge | kTooLarge1000),
        BASE_B(kCarry | kTooLarge | kTooLarge1000), BASE_B(kCarry | kTooLarge | kTooLarge1000),
        BASE_B(kCarry | kTooLarge | kTooLarge1000), BASE_B(kCarry | kTooLarge | kTooLarge1000),
        BASE_B(kCarry | kTooLarge | kTooLarge1000), BASE_B(kCarry | kTooLarge | kTooLarge1000 | kSurrogate),
        BASE_B(kCarry | kTooLarge | kTooLarge1000), BASE_B(kCarry | kTooLarge | kTooLarge1000));
    const __m128i byte2_high = _mm_setr_epi8(
        BASE_B(kTooShort), BASE_B(kTooShort), BASE_B(kTooShort), BASE_B(kTooShort), BASE_B(kTooShort),
        BASE_B(kTooShort), BASE_B(kTooShort), BASE_B(kTooShort),
        BASE_B(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge1000 | kOverlong4),
        BASE_B(kTooLong | kOverlong2 | kTwoConts | kOverlong3 | kTooLarge),
        BASE_B(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge),
        BASE_B(kTooLong | kOverlong2 | kTwoConts | kSurrogate | kTooLarge), BASE_B(kTooShort), BASE_B(kTooShort),
        BASE_B(kTooShort), BASE_B(kTooShort));

    __m128i prev1 = _mm_alignr_epi8(input, prev_input, 15);
    __m128i b1h = _mm_shuffle_epi8(byte1_high, _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble));
    __m128i b1l = _mm_shuffle_epi8(byte1_low, _mm_and_si128(prev1, low_nibble));
    __m128i b2h = _mm_shuffle_epi8(byte2_high, _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble));
    __m128i special = _mm_and_si128(_mm_and_si128(b1h, b1l), b2h);
    // A byte two after a three- or four-byte lead, or three after a four-byte lead, must be a continuation
    // byte after a continuation byte: exactly where the pair check flagged two continuations.
    __m128i prev2 = _mm_alignr_epi8(input, prev_input, 14);
    __m128i prev3 = _mm_alignr_epi8(input, prev_input, 13);
    __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(BASE_B(0xE0 - 0x80)));
    __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(BASE_B(0xF0 - 0x80)));
    __m128i must23 = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(BASE_B(0x80)));
    return _mm_xor_si128(must23, special);
}

// Non-zero where the block's last bytes start a character that the block does not finish.
__attribute__((target("ssse3"))) inline __m128i incomplete(__m128i input) {
    const __m128i max = _mm_setr_epi8(BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF),
                                      BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF),
                                      BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xFF), BASE_B(0xF0 - 1),
                                      BASE_B(0xE0 - 1), BASE_B(0xC0 - 1));
    return _mm_subs_epu8(input, max);
}

#undef BASE_B

__attribute__((target("ssse3"))) bool valid_utf8_blocks(const unsigned char* s, std::size_t n) {
    __m128i error = _mm_setzero_si128();
    __m128i prev = _mm_setzero_si128();
    __m128i prev_incomplete = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
        if (_mm_movemask_epi8(input) == 0) {
            error = _mm_or_si128(error, prev_incomplete);
            prev_incomplete = _mm_setzero_si128();
        } else {
            error = _mm_or_si128(error, classify(input, prev));
            prev_incomplete = incomplete(input);
        }
        prev = input;
    }
    if (i < n) {
        // The tail, padded with zeros: ASCII, which a character cut off at the end is not followed by.
        __m128i input = load_partial(s + i, n - i);
        error = _mm_or_si128(error, classify(input, prev));
        prev_incomplete = _mm_setzero_si128();
    }
    error = _mm_or_si128(error, prev_incomplete);
    return _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) == 0xFFFF;
}

// Until this is set (a check made while other files' statics are set up), the byte check serves.
const bool kHasBlocks = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();

}  // namespace
#endif

bool valid_utf8(const unsigned char* s, std::size_t n) {
#if defined(BASE_UTF8_BLOCKS)
    if (kHasBlocks) return valid_utf8_blocks(s, n);
#endif
    return valid_utf8_scalar(s, n);
}

}  // namespace base
