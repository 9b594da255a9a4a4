// Strict UTF-8 checking of the texts the JSON reader takes (no overlong forms, no surrogates, nothing above
// U+10FFFF, no character cut off at the end), and the one encoder of a character to UTF-8.
#pragma once

#include <cstddef>

namespace base {

// The one the reader uses: sixteen bytes at a time where the processor allows, whatever the script.
bool valid_utf8(const unsigned char* s, std::size_t n);
// Byte by byte (ASCII runs excepted); the reference the block check is tested against.
bool valid_utf8_scalar(const unsigned char* s, std::size_t n);

// Writes the scalar value `cp` (at most U+10FFFF, not a surrogate) as UTF-8 at `out`, which has room for four
// bytes; returns the number of bytes written. In the header, as the reader's escape decoding calls it for each
// escaped character.
inline std::size_t encode_utf8(char* out, char32_t cp) noexcept {
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

}  // namespace base
