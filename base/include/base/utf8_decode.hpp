// Decoding UTF-8 from bytes that may not be UTF-8: one character at a time, or a whole text with U+FFFD in
// place of what is invalid. Both follow one rule: at an invalid place, the longest beginning of a valid
// sequence that is there (at least one byte) is one invalid sequence, which is also what a web page's text
// decoder does with the same bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;
inline constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

struct DecodedChar {
    char32_t value;        // the scalar value, or U+FFFD for an invalid sequence
    std::size_t length;    // bytes taken: the whole character, or the invalid sequence (at least 1)
    bool valid;
};

// The character that starts at text[i] (i < text.size()). No overlong form, surrogate, value above U+10FFFF or
// character cut off at the end is valid.
DecodedChar decode_utf8_at(std::string_view text, std::size_t i) noexcept;

// `bytes` with U+FFFD in place of each invalid sequence; valid input comes back unchanged, without a copy.
std::string decode_utf8_lossy(std::string bytes);

}  // namespace base
