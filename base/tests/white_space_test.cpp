// White space: every character of the property at both ends, the look-alikes that are not, and invalid bytes,
// which the copies before treated each its own way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/white_space.hpp"

namespace {

struct TrimCase {
    const char* name;
    std::string in, out;
};

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    const std::vector<TrimCase> cases = {
        {"empty", "", ""},
        {"blank", " \n\t ", ""},
        {"ascii", "\n\n  message here \t\r\n\n", "message here"},
        {"vertical tab and form feed", "\t\r\n\v\f x", "x"},
        {"inside kept", "a  b\n\nc", "a  b\n\nc"},
        {"no-break, ideographic, line separator, next line", "\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA8\xC2\x85", "x y"},
        {"em space, narrow no-break, ogham", "\xE2\x80\x83\xE1\x9A\x80w\xE2\x80\xAF", "w"},
        {"zero-width space is not", "\xE2\x80\x8Bkeep\xE2\x80\x8B", "\xE2\x80\x8Bkeep\xE2\x80\x8B"},
        {"last character multibyte", "caf\xC3\xA9 ", "caf\xC3\xA9"},
        {"invalid bytes stay", " \xff\xfe ", "\xff\xfe"},
        {"a stray continuation at the end stays", "x \x80 ", "x \x80"},
        {"a cut character at the end stays", "x \xE3\x80 ", "x \xE3\x80"},
        // An overlong form of a blank is not a blank.
        {"overlong blank stays", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"continuation bytes after a blank", " \x80\x80\x80\x80", "\x80\x80\x80\x80"},
    };
    for (const auto& c : cases) EXPECT_EQ(base::trim_white_space(c.in), c.out) << c.name;
}

TEST(IsWhiteSpace, EveryRangeAndItsNeighbours) {
    for (auto [low, high] : base::kWhiteSpaceRanges) {
        const auto at = static_cast<unsigned>(low);
        EXPECT_TRUE(base::is_white_space(low)) << at;
        EXPECT_TRUE(base::is_white_space(high)) << at;
        EXPECT_FALSE(base::is_white_space(low - 1)) << at;
        EXPECT_FALSE(base::is_white_space(high + 1)) << at;
    }
    EXPECT_FALSE(base::is_white_space(0xFFFD));
}

}  // namespace
