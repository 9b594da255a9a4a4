// Unicode white-space trimming and cutting by characters.
#include "varlo_client/text.hpp"

namespace varlo {

namespace {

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
