// Text helpers of the engine client: trimming of Unicode white space and cutting by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlo {

// True for the characters with the Unicode White_Space property.
bool is_white_space(char32_t c) noexcept;

// `text` (valid UTF-8) without the White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text) noexcept;

// The first `count` characters (Unicode scalar values) of `text` (valid UTF-8); a shorter text whole.
std::string_view first_chars(std::string_view text, std::size_t count) noexcept;

}  // namespace varlo
