// Cutting by characters.
#include "varlo_client/text.hpp"

#include "base/utf8_decode.hpp"

namespace varlo {

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
    std::size_t i = 0;
    // Each step advances by the byte length of one decoded character and stops after count
    // characters or at the end, so a shorter text comes back whole.
    for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) i += base::decode_utf8_at(text, i).length;
    return text.substr(0, i);
}

}  // namespace varlo
