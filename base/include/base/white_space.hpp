// The characters with the Unicode White_Space property: as ranges (for a pattern's class), as a test, and trimmed
// from both ends of a text.
#pragma once

#include <array>
#include <string_view>
#include <utility>

namespace base {

// In ascending order; each range inclusive.
inline constexpr std::array<std::pair<char32_t, char32_t>, 10> kWhiteSpaceRanges = {{
    {0x09, 0x0D}, {0x20, 0x20}, {0x85, 0x85}, {0xA0, 0xA0}, {0x1680, 0x1680},
    {0x2000, 0x200A}, {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000},
}};

bool is_white_space(char32_t c) noexcept;

// `text` without the White_Space characters at both ends. Bytes that are not UTF-8 are never white space: they
// stay, and so does everything between them and the text's ends.
std::string_view trim_white_space(std::string_view text) noexcept;

}  // namespace base
