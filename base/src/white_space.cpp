// White-space tests and trimming over UTF-8 that may hold invalid bytes.
#include "base/white_space.hpp"

#include "base/utf8_decode.hpp"

namespace base {

bool is_white_space(char32_t c) noexcept {
    for (auto [low, high] : kWhiteSpaceRanges) {
        if (c < low) return false;
        if (c <= high) return true;
    }
    return false;
}

std::string_view trim_white_space(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        DecodedChar c = decode_utf8_at(text, begin);
        if (!c.valid || !is_white_space(c.value)) break;
        begin += c.length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // The last character starts at most three continuation bytes before the end; it counts only when it is
        // valid and ends exactly there.
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        DecodedChar c = decode_utf8_at(text, start);
        if (!c.valid || start + c.length != end || !is_white_space(c.value)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace base
