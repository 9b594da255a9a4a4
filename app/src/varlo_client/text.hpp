// Text helper of the engine client: cutting by characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varlo {

// The first `count` characters (Unicode scalar values) of `text` (valid UTF-8); a shorter text whole.
std::string_view first_chars(std::string_view text, std::size_t count) noexcept;

}  // namespace varlo
