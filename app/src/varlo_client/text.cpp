// Unicode white-space trimming and cutting by characters.
#include "varlo_client/text.hpp"

#include "base/utf8_decode.hpp"

namespace varlo {

namespace {

// Start of the character that ends just before `end` in valid UTF-8.
std::size_t previous_start(std::string_view text, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool is_white_space(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto c = base::decode_utf8_at(text, begin);
        if (!is_white_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        if (!is_white_space(base::decode_utf8_at(text, start).value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view first_chars(std::string_view text, std::size_t count) noexcept {
    std::size_t i = 0;
    for (std::size_t taken = 0; taken < count && i < text.size(); ++taken) i += base::decode_utf8_at(text, i).length;
    return text.substr(0, i);
}

}  // namespace varlo
