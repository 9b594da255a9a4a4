// Lossy UTF-8 decoding. Most texts that pass through here (a sidecar's output, a file's lines) are valid and
// mostly ASCII: they are checked in runs and come back as they are; only the bytes after the first invalid place
// are copied.
#include "base/utf8_decode.hpp"

#include <cstdint>
#include <cstring>

namespace base {

namespace {

// Length of the valid sequence at `i`, or 0 with `valid_prefix` set to how many bytes of a valid sequence's
// beginning are there (at least 1: the byte that cannot start or continue anything).
std::size_t sequence_at(const unsigned char* s, std::size_t n, std::size_t i, std::size_t& valid_prefix) {
    unsigned char b = s[i];
    std::size_t need;
    unsigned char lo = 0x80, hi = 0xBF;   // range of the second byte
    if (b < 0x80) return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        need = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        need = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        need = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        valid_prefix = 1;
        return 0;
    }
    std::size_t k = 1;
    for (; k < need; ++k) {
        if (i + k >= n) break;
        unsigned char c = s[i + k];
        unsigned char low = k == 1 ? lo : 0x80, high = k == 1 ? hi : 0xBF;
        if (c < low || c > high) break;
    }
    if (k == need) return need;
    valid_prefix = k;
    return 0;
}

bool all_ascii(const unsigned char* s, std::size_t words) {
    std::uint64_t any = 0;
    for (std::size_t w = 0; w < words; ++w) {
        std::uint64_t word;
        std::memcpy(&word, s + w * 8, 8);
        any |= word;
    }
    return (any & 0x8080808080808080ull) == 0;
}

// Offset of the first byte that may not be part of valid UTF-8. Runs of ASCII are skipped 32 bytes at a time (a
// loop the compiler turns into vector code), then 8 at a time.
std::size_t first_invalid(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (i + 32 <= n && all_ascii(s + i, 4)) {
            i += 32;
            continue;
        }
        if (i + 8 <= n && all_ascii(s + i, 1)) {
            i += 8;
            continue;
        }
        std::size_t prefix = 0;
        std::size_t length = sequence_at(s, n, i, prefix);
        if (length == 0) return i;
        i += length;
    }
    return n;
}

}  // namespace

DecodedChar decode_utf8_at(std::string_view text, std::size_t i) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t prefix = 0;
    std::size_t length = sequence_at(s, text.size(), i, prefix);
    if (length == 0) return {kReplacementCharacter, prefix, false};
    if (length == 1) return {s[i], 1, true};
    // The lead byte keeps 7 - length bits; each continuation byte adds six.
    char32_t value = s[i] & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (s[i + k] & 0x3F);
    return {value, length, true};
}

std::string decode_utf8_lossy(std::string bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = first_invalid(s, n);
    if (i == n) return bytes;

    std::string out;
    out.reserve(n + n / 2);
    out.append(bytes, 0, i);
    while (i < n) {
        std::size_t prefix = 0;
        std::size_t length = sequence_at(s, n, i, prefix);
        if (length == 0) {
            out.append(kReplacementUtf8);
            i += prefix;
            continue;
        }
        std::size_t run = first_invalid(s + i, n - i);
        out.append(bytes, i, run);
        i += run;
    }
    return out;
}

}  // namespace base
