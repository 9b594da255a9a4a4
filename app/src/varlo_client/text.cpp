// Lossy UTF-8 decoding, Unicode white-space trimming and cutting by characters.
#include "varlo_client/text.hpp"

#include <cstdint>
#include <cstring>

namespace varlo {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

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

// Offset of the first byte that may not be part of valid UTF-8 (ASCII runs skipped eight bytes at a time).
std::size_t first_invalid(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        std::size_t prefix = 0;
        std::size_t length = sequence_at(s, n, i, prefix);
        if (length == 0) return i;
        i += length;
    }
    return n;
}

// Decodes the character at `i` of valid UTF-8. A sequence cut short by the end of the text (never the case for
// decoded text) reads as U+FFFD and stops at the end.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& length) {
    auto b = static_cast<unsigned char>(text[i]);
    length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (length > text.size() - i) {
        length = text.size() - i;
        return 0xFFFD;
    }
    auto cont = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k]) & 0x3F); };
    switch (length) {
        case 1: return b;
        case 2: return (static_cast<char32_t>(b & 0x1F) << 6) | cont(1);
        case 3: return (static_cast<char32_t>(b & 0x0F) << 12) | (cont(1) << 6) | cont(2);
        default: return (static_cast<char32_t>(b & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    }
}

// Start of the character that ends just before `end` in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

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
            out.append(kReplacement);
            i += prefix;
            continue;
        }
        std::size_t run = first_invalid(s + i, n - i);
        out.append(bytes, i, run);
        i += run;
    }
    return out;
}

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, begin, length))) break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t length = 0;
        if (!is_white_space(decode_at(text, start, length))) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
    std::size_t i = 0;
    for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) {
        std::size_t length = 0;
        decode_at(text, i, length);
        i += length;
    }
    return text.substr(0, i);
}

}  // namespace varlo
